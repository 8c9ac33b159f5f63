// Puts a slip into the page's hidden slip area and prints it on this device's paper.
import { render, type VNode } from "preact";
import { useCallback, useState } from "preact/hooks";
import { PAPERS, print_slip, read_paper, store_paper, type Paper } from "../lib/print";

let area: HTMLElement | null = null;
let pending: number | null = null;

// Outside the application's own tree, at the end of the body: printing shows only this.
function slip_area(): HTMLElement {
  if (!area || !area.isConnected) {
    area = document.createElement("div");
    area.className = "slip-area";
    area.setAttribute("aria-hidden", "true");
    document.body.append(area);
  }
  return area;
}

// Draws the slip now and prints it on the next frame; a newer print replaces one still pending.
export function print_slip_now(slip: VNode, paper: Paper = read_paper()): void {
  render(slip, slip_area());
  if (pending !== null) cancelAnimationFrame(pending);
  pending = requestAnimationFrame(() => {
    pending = null;
    print_slip(paper);
  });
}

// This device's paper, kept when changed.
export function use_paper() {
  const [paper, set_paper_state] = useState<Paper>(read_paper);
  const set_paper = useCallback((p: Paper) => {
    store_paper(p);
    set_paper_state(p);
  }, []);
  return { paper, set_paper };
}

export function PaperChoice({ paper, on_change }: { paper: Paper; on_change: (p: Paper) => void }) {
  return (
    <label class="paper-choice no-print">
      <span>Print on</span>
      <select value={paper} onChange={(e) => on_change((e.target as HTMLSelectElement).value as Paper)}>
        {PAPERS.map((p) => (
          <option key={p.value} value={p.value}>
            {p.label}
          </option>
        ))}
      </select>
    </label>
  );
}
