import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';
import { resolve } from 'node:path';

// Shared modules are split into chunks named after them, so every page refers
// to them by their built names ("/assets/ipc-<hash>.js").
const shared: Record<string, string> = {
  'src/shared/ipc.ts': 'ipc',
  'src/shared/traducciones.ts': 'ipc',
  'src/shared/types.ts': 'types',
  'src/shared/tema.ts': 'tema',
  'src/shared/platform.ts': 'platform',
  'src/shared/format.ts': 'format',
  'src/shared/styles.ts': 'styles',
  'src/shared/styles.css': 'styles',
  'src/shared/teclas.ts': 'teclas',
  'src/shared/cuadros.ts': 'cuadros',
};

export default defineConfig({
  plugins: [preact()],
  base: '/',
  build: {
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(__dirname, 'index.html'),
        cuenta: resolve(__dirname, 'cuenta.html'),
        'tray-menu': resolve(__dirname, 'tray-menu.html'),
        editor: resolve(__dirname, 'editor.html'),
        pin: resolve(__dirname, 'pin.html'),
        'ocr-result': resolve(__dirname, 'ocr-result.html'),
        overlay: resolve(__dirname, 'overlay.html'),
        recording: resolve(__dirname, 'recording.html'),
        scroll: resolve(__dirname, 'scroll.html'),
        collection: resolve(__dirname, 'collection.html'),
        'completion-toast': resolve(__dirname, 'completion-toast.html'),
        'submission-feedback': resolve(__dirname, 'submission-feedback.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        manualChunks(id: string) {
          const norm = id.replace(/\\/g, '/');
          for (const [file, name] of Object.entries(shared)) {
            if (norm.endsWith('/' + file)) return name;
          }
          if (norm.includes('/node_modules/preact')) return 'vendor';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    // Loading a module afresh inside a test can take seconds on a busy machine.
    testTimeout: 30000,
  },
});
