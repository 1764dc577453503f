#!/usr/bin/env python3
# Writes tests/platform/measured_stretch.h from the stretch probe's output files in DIR.
# Usage: make_table.py DIR OUT.h   (run by scripts/measure-stretch)
import os, re, sys
DIR, OUT = sys.argv[1], sys.argv[2]

def load(path):
    recs=[]
    lines=open(path).read().split('\n')
    i=0
    while i < len(lines):
        l=lines[i]
        if l.startswith('#') or not l.strip(): i+=1; continue
        h=dict(re.findall(r'(\w+)=([-\d,x]+)', l))
        parts=l.split()
        r={'label':parts[0],'target':parts[1]}
        for k in ('bpp','td','mode','sep'): r[k]=int(h[k])
        r['dib']=tuple(map(int,h['dib'].split('x')))
        r['src']=tuple(map(int,h['src'].split(',')))
        r['dst']=tuple(map(int,h['dst'].split(',')))
        r['box']=tuple(map(int,h['box'].split(',')))
        r['X']=list(map(int,lines[i+1].split()[1:]))
        r['Y']=list(map(int,lines[i+2].split()[1:]))
        recs.append(r); i+=3
    return recs

cols={}; rows={}
def put(table,key,val):
    if key in table and table[key]!=val: raise SystemExit('disagree %s' % (key,))
    table[key]=val
for f in ('grid.txt','gridwin.txt','mixed.txt'):
    for r in load(os.path.join(DIR, f)):
        Sx,Sy=r['dib']; Dx,Dy=r['dst'][2],r['dst'][3]
        put(cols,(Sx,Dx),tuple(r['X']))
        shown=r['Y'] if r['td'] else [Sy-1-y for y in r['Y']]
        put(rows,(Sy,Dy),tuple(shown))
for r in load(os.path.join(DIR, 'large.txt')):
    if r['label']=='largex':
        put(cols,(r['dib'][0],r['dst'][2]),tuple(r['X']))
    else:
        S=r['dib'][1]
        put(rows,(S,r['dst'][3]),tuple(r['Y'] if r['td'] else [S-1-y for y in r['Y']]))
keys=set()
for S in range(1,17):
    for D in range(1,33): keys.add((S,D))
for S in range(17,41):
    for D in (1,2,3,S-1,S+1,2*S-1,2*S+1,80):
        if 1<=D<=80: keys.add((S,D))
large=[(512,800),(600,333),(75,150),(53,110),(75,333),(53,777),(75,800),(53,600),(1000,999),(1999,3)]
keys|=set(large)
out=[]
for k in sorted(keys):
    c=cols[k]; r=rows[k]
    out.append('    {%d, %d, "%s",\n     "%s"},' % (k[0],k[1],' '.join(map(str,c)),' '.join(map(str,r))))
hdr='''// COLORONCOLOR StretchDIBits as measured on the Windows test platform's GDI (24-bit screen): for
// each run of `source` pixels stretched to `destination`, the source pixel each destination pixel
// shows, counted from the left (columns) or from the top line as shown (rows). 8- and 24-bit DIBs,
// bottom-up and top-down, window and memory contexts all showed the same pixels; rows were the
// same whichever way the DIB stores them. Measured, not computed: keep it that way.
#pragma once

#include "platform/win32.h"

struct MeasuredStretch {
  int source;
  int destination;
  const char* columns;
  const char* rows;
};

inline constexpr MeasuredStretch kMeasuredStretches[] = {
'''
open(OUT,'w').write(hdr+'\n'.join(out)+'\n};\n')
print(len(out), 'stretches measured')
# Mirrored stretches: the same measurement with negative extents (the whole DIB as source).
mir={}
for f in ('offsets.txt','bothneg.txt'):
    for r in load(os.path.join(DIR, f)):
        if r['label'] not in ('mirrordst','mirrorsrc','bothneg'): continue
        S=abs(r['src'][2]); D=abs(r['dst'][2]); dn=r['dst'][2]<0; sn=r['src'][2]<0
        shown=r['Y'] if r['td'] else [S-1-y for y in r['Y']]
        put(mir,(S,D,dn,sn),(tuple(r['X']),tuple(shown)))
mout=[]
for k in sorted(mir):
    c,rr=mir[k]
    mout.append('    {%d, %d, %s, %s, "%s", "%s"},' % (k[0],k[1],'true' if k[2] else 'false','true' if k[3] else 'false',' '.join(map(str,c)),' '.join(map(str,rr))))
# AND / OR modes: which source pixels one destination pixel combines, as a mask of bits 1 << pixel.

comb={}
for l in open(os.path.join(DIR, 'andor.txt')):
    if not l.startswith('andor'): continue
    m=re.match(r'andor mode=(\d) axis=(\d) td=(\d) S=(\d+) D=(\d+): (.*)',l)
    mode,axis,td,S,D=map(int,m.groups()[:5]); vals=[int(v,16) for v in m.group(6).split()]
    if axis==1 and td==0:  # bit k was stored row k: make it the line shown k-th from the top
        vals=[sum(1<<(S-1-k) for k in range(S) if v>>k&1) for v in vals]
    put(comb,(mode,axis,S,D),tuple(vals))
pick=[(2,1),(3,2),(5,3),(7,3),(6,4),(10,4),(9,6),(13,5),(20,8),(24,7),(23,22),(5,8)]
cout=[]
for mode in (1,2):
    for axis in (0,1):
        for S,D in pick:
            cout.append('    {%s, %s, %d, %d, "%s"},' % ('BLACKONWHITE' if mode==1 else 'WHITEONBLACK','true' if axis else 'false',S,D,' '.join('%x'%v for v in comb[(mode,axis,S,D)])))
tail='''
// Negative extents, each sign measured on its own and both together (the whole DIB as source).
struct MeasuredMirror {
  int source;
  int destination;
  bool destinationNegative;
  bool sourceNegative;
  const char* columns;
  const char* rows;
};

inline constexpr MeasuredMirror kMeasuredMirrors[] = {
%s
};

// BLACKONWHITE and WHITEONBLACK: the source pixels each destination pixel combines, as hexadecimal
// masks of bit 1 << k for pixel k (counted as for kMeasuredStretches).
struct MeasuredCombination {
  int mode;
  bool rows;
  int source;
  int destination;
  const char* masks;
};

inline constexpr MeasuredCombination kMeasuredCombinations[] = {
%s
};
''' % ('\n'.join(mout), '\n'.join(cout))
open(OUT,'a').write(tail)
