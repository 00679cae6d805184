// Set by vite.config.ts from the program's build settings.
declare const __VANTRO_WEB_HOST__: string;
