// Loading CSV files into the database in one go, and the ready-made demo venue.
import { useState } from "preact/hooks";
import type { ErrorSetter } from "../../../lib/action";
import { api, error_text } from "../../../lib/api";
import { Confirm } from "../../../ui/Confirm";
import { Done } from "../../../ui/form";
import { FileButton } from "../PictureCards";
import { FILE_COLUMNS, LONG_WORK_MS, imported_text, load_demo_files, read_text, type ImportFile, type ImportResult } from "./import";

const DEMO_ASK =
  "Load the demo venue? It adds a full menu, staff, tables, stock and two weeks of sales to this computer.\n\n" +
  "Use it only on a demo or training computer, never at a venue that is already trading: the demo sales would mix with real ones.";

type Running = "demo" | "files" | null;

export function ImportTab({ set_error }: { set_error: ErrorSetter }) {
  const [running, set_running] = useState<Running>(null);
  const [result, set_result] = useState<string | null>(null);
  const [asking, set_asking] = useState(false);

  const import_files = async (which: Exclude<Running, null>, gather: () => Promise<ImportFile[]>) => {
    set_running(which);
    set_error(null);
    set_result(null);
    try {
      const files = await gather();
      const answer = await api.post<ImportResult>("/api/import/csv", { files }, { timeout_ms: LONG_WORK_MS });
      set_result(imported_text(answer ?? { done: [] }));
    } catch (e) {
      set_error(error_text(e));
    } finally {
      set_running(null);
    }
  };

  const load_demo = () => {
    set_asking(false);
    void import_files("demo", () => load_demo_files());
  };

  const choose = (input: HTMLInputElement) => {
    const chosen = [...(input.files ?? [])];
    void import_files("files", async () => {
      try {
        return await Promise.all(chosen.map(async (f) => ({ name: f.name, text: await read_text(f) })));
      } finally {
        input.value = "";
      }
    });
  };

  return (
    <div class="tab-body">
      {result && (
        <div class="card">
          <Done text={result} />
          <div class="actions start">
            <button type="button" class="button primary" onClick={() => window.location.assign("/")}>
              Open the dashboard
            </button>
          </div>
        </div>
      )}
      <div class="card form">
        <h2>Ready-made demo</h2>
        <p>
          One click fills Tapfold with a sample beach lounge: its menu with prices, options and stations, staff with their PINs,
          tables on three areas, stock with recipes and opening counts, and two weeks of paid bills, so every report and the
          dashboard have something to show a client. Two tables are left open tonight to take payment on during the demo.
        </p>
        <div class="actions start">
          <button type="button" class="button primary" disabled={running !== null} onClick={() => set_asking(true)}>
            {running === "demo" ? "Loading the demo…" : "Load the demo venue"}
          </button>
        </div>
        <p class="muted">
          Load it once. The demo's staff PINs are in the demo pack's READ ME file. A second load is refused while tonight's two
          tables are still open.
        </p>
      </div>
      <div class="card form">
        <h2>Import from CSV files</h2>
        <p>
          Set up a venue from a spreadsheet: save each sheet as CSV and choose them all at once. Each file is known by its name,
          and they load in the right order. Things are matched by name, so an item already in the app is updated, not added
          twice. If one line is wrong nothing is changed, and the message says which file and line to fix.
        </p>
        <table class="table">
          <thead>
            <tr>
              <th>File name has</th>
              <th>Columns</th>
            </tr>
          </thead>
          <tbody>
            {FILE_COLUMNS.map(([name, columns]) => (
              <tr key={name}>
                <td>
                  <a href={`/demo/${name}`} download={name}>
                    {name}
                  </a>
                </td>
                <td>{columns}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <p class="muted">Each file name links to the demo's own copy, to use as a template.</p>
        <div class="actions start">
          <FileButton
            label={running === "files" ? "Importing…" : "Choose CSV files"}
            accept=".csv,text/csv"
            multiple
            busy={running !== null}
            on_file={choose}
          />
        </div>
      </div>
      {asking && <Confirm question={DEMO_ASK} yes="Load the demo" on_yes={load_demo} on_no={() => set_asking(false)} />}
    </div>
  );
}
