export type ColorScheme = 'dark' | 'light';

export const COLOR_SCHEME_KEY = 'brimvale-color-scheme';

/** The stored colour scheme: "light" only when local storage says so, else "dark". */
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
