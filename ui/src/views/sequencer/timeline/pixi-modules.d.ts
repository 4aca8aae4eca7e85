// The eval-free shader and uniform code of PixiJS ships without type declarations.
declare module 'pixi.js/unsafe-eval';
