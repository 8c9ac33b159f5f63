import { describe, expect, it } from "vitest";
import { export_file_name, harvest_tables } from "./report_export";

function report(html: string): HTMLElement {
  const el = document.createElement("section");
  el.className = "print-report";
  el.innerHTML = html;
  return el;
}

describe("the tables of a report", () => {
  it("names each sheet after its nearest heading, skips what is marked, and exports data-value", () => {
    const el = report(`
      <h1>Stock reports</h1>
      <div class="card"><h2>Voids</h2><table>
        <tr><th>Item</th><th class="no-print">Open</th><th>Value</th></tr>
        <tr><td>Gin</td><td class="no-print">x</td><td>-Le40</td></tr>
        <tr><td data-value="0">tonight</td><td class="no-export"></td><td>#17</td></tr>
        <tr><td> </td><td></td></tr>
      </table></div>
      <div class="card"><h2>Voids</h2><table><tr><td>12 sold</td></tr></table></div>
      <table><tr><td>1</td></tr></table>
      <table data-sheet="Named"><tr><td>25%</td></tr></table>
      <div class="no-export"><table><tr><td>hidden</td></tr></table></div>
      <table><tbody></tbody></table>
    `);
    expect(harvest_tables(el, "Title", "Le")).toEqual([
      { name: "Voids", rows: [["Item", "Value"], ["Gin", -40], [0, 17]] },
      { name: "Voids", rows: [["12 sold"]] },
      { name: "Stock reports", rows: [[1]] },
      { name: "Named", rows: [[25]] },
    ]);
  });

  it("takes a heading inside an earlier sibling that holds no table, else the title", () => {
    const el = report(`<div><header><h4>By supplier</h4></header></div><table><tr><td>a</td></tr></table>`);
    expect(harvest_tables(el, "Title")[0].name).toBe("By supplier");
    expect(harvest_tables(report(`<table><tr><td>a</td></tr></table>`), "Title")[0].name).toBe("Title");
  });

  it("finds nothing when every table is marked not to export", () => {
    expect(harvest_tables(report(`<div class="no-export"><table><tr><td>1</td></tr></table></div>`), "T")).toEqual([]);
  });

  it("names the file after the title without the characters a file name can't hold, and the UTC date", () => {
    expect(export_file_name('Day report: a/b*c?"d"<e>|f\\g', new Date("2025-03-02T23:30:00Z"))).toBe(
      "Day report abcdefg 2025-03-02.xlsx",
    );
  });
});
