"""A small WARC writer and reader for the tests: records as web archives store them (WARC/1.0 with
HTTP request and response blocks), plain or gzip-compressed record by record."""
import base64
import gzip
import hashlib
import uuid
import zlib


def _digest(data):
    return "sha1:" + base64.b32encode(hashlib.sha1(data).digest()).decode()


def record(kind, uri, block, content_type, date="1997-06-01T12:00:00Z", extra=()):
    """One record's bytes and its id."""
    record_id = "<urn:uuid:%s>" % uuid.uuid5(uuid.NAMESPACE_URL, kind + uri + str(len(block)))
    fields = [("WARC-Type", kind), ("WARC-Target-URI", uri), ("WARC-Date", date), ("WARC-Record-ID", record_id)]
    fields += list(extra)
    fields += [("Content-Type", content_type), ("WARC-Block-Digest", _digest(block)),
               ("Content-Length", str(len(block)))]
    head = "WARC/1.0\r\n" + "".join("%s: %s\r\n" % pair for pair in fields) + "\r\n"
    return head.encode() + block + b"\r\n\r\n", record_id


def http_response(body, content_type, status="200 OK", chunked=False):
    headers = "HTTP/1.0 %s\r\nServer: Apache/1.2.4\r\n" % status
    if content_type:
        headers += "Content-Type: %s\r\n" % content_type
    if chunked:
        headers += "Transfer-Encoding: chunked\r\n\r\n"
        pieces = [body[at:at + 1000] for at in range(0, len(body), 1000)]
        payload = b"".join(b"%x\r\n%s\r\n" % (len(piece), piece) for piece in pieces) + b"0\r\n\r\n"
        return headers.encode() + payload
    return (headers + "Content-Length: %d\r\n\r\n" % len(body)).encode() + body


def write(path, records, compress):
    """records: a list of record bytes; each its own gzip member when compress."""
    with open(path, "wb") as f:
        for data in records:
            f.write(gzip.compress(data, mtime=0) if compress else data)


def units(path):
    """[(stored bytes, record bytes)] of a file: gzip members, or records of a plain file."""
    data = open(path, "rb").read()
    found = []
    at = 0
    while at < len(data):
        if data[at:at + 2] == b"\x1f\x8b":
            inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
            plain = inflater.decompress(data[at:])
            used = len(data) - at - len(inflater.unused_data)
            found.append((data[at:at + used], plain))
            at += used
        else:
            end = data.index(b"\r\n\r\n", at) + 4
            length = int(parse(data[at:end])[0]["content-length"])
            stop = end + length + 4
            found.append((data[at:stop], data[at:stop]))
            at = stop
    return found


def parse(record_bytes):
    """(fields with lower-case names, block) of one record's bytes."""
    head_end = record_bytes.index(b"\r\n\r\n") + 4
    lines = record_bytes[:head_end].decode("latin-1").split("\r\n")[1:]
    fields = {}
    for line in lines:
        if ":" in line:
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.strip()
    length = int(fields.get("content-length", "0"))
    return fields, record_bytes[head_end:head_end + length]
