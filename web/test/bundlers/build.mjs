// Builds app/ with esbuild, Vite, webpack and Rollup, each through its own JavaScript interface,
// from the quorvane package installed here (npm install --no-save the packed tarball), into
// dist/<bundler>/ with the page and c.cod (from argv[2]) beside it. esbuild and Rollup leave
// new URL(..., import.meta.url) alone, so the package's modules and .wasm files are copied beside
// their bundles, as its README says.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const app = path.join(here, 'app');
const dist = path.join(here, 'dist');
const cod = process.argv[2];
const packageDir = path.join(here, 'node_modules/quorvane');

function page(dir, script) {
  const html = fs.readFileSync(path.join(app, 'index.html'), 'utf8').replace('./main.js', script);
  fs.writeFileSync(path.join(dir, 'index.html'), html);
}

function copyPackageFiles(dir) {
  for (const f of fs.readdirSync(packageDir)) if (/\.(js|wasm)$/.test(f)) fs.copyFileSync(path.join(packageDir, f), path.join(dir, f));
}

const builds = {
  async esbuild(out) {
    const esbuild = await import('esbuild');
    await esbuild.build({ entryPoints: [path.join(app, 'main.js')], bundle: true, format: 'esm', outfile: path.join(out, 'app.js'),
      logLevel: 'warning', target: 'es2022' });
    copyPackageFiles(out);
    page(out, './app.js');
  },
  async vite(out) {
    const { build } = await import('vite');
    await build({ root: app, base: './', logLevel: 'warn', configFile: false, worker: { format: 'es' },
      build: { outDir: out, emptyOutDir: true, target: 'es2022' } });
  },
  async webpack(out) {
    const { default: webpack } = await import('webpack');
    const stats = await new Promise((resolve, reject) => webpack({
      mode: 'production', context: here, entry: path.join(app, 'main.js'),
      output: { path: out, filename: 'app.js', publicPath: 'auto' },
      performance: { hints: false },
    }, (error, result) => (error ? reject(error) : resolve(result))));
    if (stats.hasErrors()) throw new Error(stats.toString({ all: false, errors: true }));
    page(out, './app.js');
  },
  async rollup(out) {
    const { rollup } = await import('rollup');
    const { nodeResolve } = await import('@rollup/plugin-node-resolve');
    const bundle = await rollup({ input: path.join(app, 'main.js'), plugins: [nodeResolve()], onwarn: () => {} });
    await bundle.write({ file: path.join(out, 'app.js'), format: 'es' });
    await bundle.close();
    copyPackageFiles(out);
    page(out, './app.js');
  },
};

fs.rmSync(dist, { recursive: true, force: true });
for (const [name, run] of Object.entries(builds)) {
  const out = path.join(dist, name);
  fs.mkdirSync(out, { recursive: true });
  const started = Date.now();
  await run(out);
  fs.copyFileSync(cod, path.join(out, 'c.cod'));
  console.log(`${name}: built in ${Date.now() - started} ms`);
}
