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

// A spreadsheet's plain "CSV" is in the computer's own code page, Windows-1252 where the comma
// marks decimals, and only its "CSV UTF-8" is UTF-8: a file that isn't UTF-8 (nor UTF-16 by its
// mark) is read as the former. Text that still holds a replacement mark, a control character or a
// misread byte-order mark was neither (a workbook, say): it is refused before anything is sent,
// never imported with its names mangled.
const UNREADABLE = /^\xef\xbb\xbf|[\0-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f\ufffd]/;

export function csv_text(name: string, bytes: ArrayBuffer): string {
  const mark = new Uint8Array(bytes, 0, Math.min(2, bytes.byteLength)).join();
  let text: string;
  try {
    text = new TextDecoder(mark === "255,254" ? "utf-16le" : mark === "254,255" ? "utf-16be" : "utf-8", { fatal: true }).decode(bytes);
  } catch {
    text = new TextDecoder("windows-1252").decode(bytes);
  }
  if (UNREADABLE.test(text)) throw new Error(`${name} couldn't be read: save it from the spreadsheet as "CSV UTF-8" and choose it again`);
  return text;
}

// A chosen file's whole text (FileReader: older webviews have no Blob.arrayBuffer).
export function read_text(file: File): Promise<string> {
  return new Promise((done, fail) => {
    const reader = new FileReader();
    reader.onload = () => {
      try {
        done(csv_text(file.name, reader.result as ArrayBuffer));
      } catch (e) {
        fail(e);
      }
    };
    reader.onerror = () => fail(reader.error ?? new Error("the file couldn't be read"));
    reader.readAsArrayBuffer(file);
  });
}
