// What the import tab sends and shows: the demo files, the table of file names and columns,
// and the summary of an import.
export interface ImportFile {
  name: string;
  text: string;
}

export interface ImportResult {
  done: string[];
}

// An import, a backup or a restore works through the whole database: longer than a usual change.
export const LONG_WORK_MS = 120_000;

// In the order they are sent.
export const DEMO_FILES = [
  "venue.csv",
  "staff.csv",
  "tables.csv",
  "options.csv",
  "suppliers.csv",
  "stock.csv",
  "menu.csv",
  "recipes.csv",
  "opening-stock.csv",
  "sales.csv",
] as const;

export const FILE_COLUMNS: readonly [string, string][] = [
  ["venue.csv", "name, address, phone, service charge, dollars"],
  ["staff.csv", "name, job, PIN"],
  ["tables.csv", "area, table, seats, shape"],
  ["options.csv", "option, extra price"],
  ["menu.csv", "category, item, price, made at, options"],
  ["suppliers.csv", "supplier, phone"],
  ["stock.csv", "stock item, group, counted in, cost, reorder at"],
  ["recipes.csv", "menu item, stock item, quantity"],
  ["opening-stock.csv", "location, stock item, quantity"],
  ["sales.csv", "bill, days ago, time, table, guests, waiter, item, qty, paid by"],
];

export const imported_text = (r: ImportResult) => `Imported. ${r.done.join(" · ")}.`;

export class MissingDemoFile extends Error {}

// Every demo file, fetched at once; one that does not come back stops the load before anything is sent.
export async function load_demo_files(fetch_file: (url: string) => Promise<Response> = fetch): Promise<ImportFile[]> {
  return Promise.all(
    DEMO_FILES.map(async (name) => {
      const missing = () => new MissingDemoFile(`the demo file ${name} is missing`);
      const res = await fetch_file(`/demo/${name}`).catch(() => {
        throw missing();
      });
      const type = res.headers.get("content-type") ?? "";
      // an unknown path is answered with the client's own page
      if (!res.ok || type.includes("text/html")) throw missing();
      return { name, text: await res.text() };
    }),
  );
}

// A chosen file's whole text (FileReader: older webviews have no Blob.text).
export function read_text(file: Blob): Promise<string> {
  return new Promise((done, fail) => {
    const reader = new FileReader();
    reader.onload = () => done(String(reader.result ?? ""));
    reader.onerror = () => fail(reader.error ?? new Error("the file couldn't be read"));
    reader.readAsText(file);
  });
}
