/** True when the page address's query parameter `window` equals "about". */
export function isAboutWindow(search: string): boolean {
  return new URLSearchParams(search).get('window') === 'about';
}
