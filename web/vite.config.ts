import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// One script, one style sheet, index.html and favicon.svg: the embedded tree.
// ZORVIK_WEB_OUT lets the CMake build write into its own build tree.
export default defineConfig({
  plugins: [preact()],
  build: {
    outDir: process.env.ZORVIK_WEB_OUT || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
