/** Unicode's confusable characters by prototype, built with the page (see confusablePrototypes.ts). */
declare module 'virtual:confusable-prototypes' {
  const table: string;
  export default table;
}
