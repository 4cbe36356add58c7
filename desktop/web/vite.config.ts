import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { confusablePrototypes } from './confusablePrototypes';

// The native shell serves dist/ from the executable's asset table under brimvale://app/,
// so every asset address is absolute from the root ("/assets/...").
export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss(), confusablePrototypes()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // No module preload polyfill: the web view supports modules and module preloads natively. The
    // sign-in chunk loads the workbench and the schemas as chunks of their own when needed.
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      onwarn(warning, warn) {
        // zod ships comments that Rollup cannot place; they carry no meaning for the bundle.
        if (warning.code === 'INVALID_ANNOTATION') return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    env: { TZ: 'UTC' },
    // A limit against a hung test only: on a loaded machine a test that parses every source file,
    // renders a whole screen, or sends generated previews through the native checks and git (a
    // minute and more while the sanitizer build's tests run beside it) takes far longer than the
    // default five seconds.
    testTimeout: 600_000,
  },
});
