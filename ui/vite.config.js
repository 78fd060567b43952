import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// The native build embeds exactly four files from dist/: index.html, one
// script and one stylesheet under assets/, and icon.png (copied from public/).
export default defineConfig({
  plugins: [preact({ devToolsInProd: false, prefreshEnabled: false })],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    target: 'es2020',
  },
  test: {
    include: ['src/**/*.test.{js,jsx}'],
    environment: 'happy-dom',
    restoreMocks: true,
  },
});
