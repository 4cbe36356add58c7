export type ColorScheme = 'dark' | 'light';

export const COLOR_SCHEME_KEY = 'brimvale-color-scheme';

/** The page's one reading of the stored colour scheme: "light" only when stored so, else "dark". */
export function storedColorScheme(storage: Pick<Storage, 'getItem'> | undefined): ColorScheme {
  try {
    return storage?.getItem(COLOR_SCHEME_KEY) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

export function applyColorScheme(scheme: ColorScheme, storage?: Pick<Storage, 'setItem'>): void {
  document.documentElement.setAttribute('data-theme', scheme);
  try {
    storage?.setItem(COLOR_SCHEME_KEY, scheme);
  } catch {
    // Storage may be unavailable (private mode); the scheme still applies to this page.
  }
}

/** Local storage, or nothing where the page has none. */
export function pageStorage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}
