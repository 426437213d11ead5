import { createHash } from 'node:crypto';
import { defineConfig, type Plugin } from 'vite';
import preact from '@preact/preset-vite';

// The first eight URL-safe base64 characters of the SHA-256 of `data`.
function contentHash(data: string | Uint8Array): string {
  return createHash('sha256').update(data).digest('base64url').slice(0, 8);
}

// Renames the script and the style sheet after the SHA-256 of their final bytes
// (Rollup's own hash is of the module graph, not of the written file) and
// rewrites their references in index.html. Neither asset refers to the other,
// so one pass is enough.
function contentHashedAssets(): Plugin {
  return {
    name: 'zorvik-content-hashed-assets',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const renames: [string, string][] = [];
      for (const [name, item] of Object.entries(bundle)) {
        const m = /^assets\/index-[^/]*\.(js|css)$/.exec(name);
        if (!m) continue;
        const data = item.type === 'chunk' ? item.code : item.source;
        const renamed = `assets/index-${contentHash(data)}.${m[1]}`;
        if (renamed === name) continue;
        delete bundle[name];
        item.fileName = renamed;
        bundle[renamed] = item;
        renames.push([name, renamed]);
      }
      const html = bundle['index.html'];
      if (html && html.type === 'asset') {
        let text = String(html.source);
        for (const [from, to] of renames) text = text.split(`/${from}"`).join(`/${to}"`);
        html.source = text;
      }
    },
  };
}

// The embedded tree: index.html, favicon.svg (from public/), one script and one
// style sheet. ZORVIK_WEB_OUT lets the CMake build write into its build tree.
export default defineConfig({
  plugins: [preact(), contentHashedAssets()],
  build: {
    outDir: process.env.ZORVIK_WEB_OUT || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    env: { TZ: 'UTC' },
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/test-setup.tsx'],
  },
});
