// What the page waits for before it draws its first frame: the saved session's answers (so that the
// frame is the screen the user will use, not the check it is about to replace) and the two web
// fonts of the stylesheet (so that its text is laid out once, in them). Neither may hold the window
// blank for long: past a short grace the page draws whatever it has.

/** The families of the stylesheet's web fonts (styles/fonts.css), by the stacks that name them. */
export const PAGE_FONT_FAMILIES = ['Hanken Grotesk', 'JetBrains Mono'] as const;

/** Resolves once every wait has settled (fulfilled or rejected), or after `graceMs`. */
export function settledWithin(waits: readonly Promise<unknown>[], graceMs: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, graceMs);
    void Promise.allSettled(waits).then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** Loads the page's web fonts; settles when they are loaded or have failed (the stacks' system
 *  fonts then stand in). At once where the page has no font set. */
export function loadPageFonts(fonts: Pick<FontFaceSet, 'load'> | undefined): Promise<unknown> {
  if (!fonts) return Promise.resolve();
  return Promise.allSettled(PAGE_FONT_FAMILIES.map((family) => fonts.load(`1em "${family}"`)));
}
