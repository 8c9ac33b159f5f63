// Sales against what they cost in stock.
import { use_money } from "../../lib/venue";
import { thin_margin } from "./recipes";
import type { MarginReport, ReportProps } from "./reports";

export function MarginReportView({ report }: ReportProps<MarginReport>) {
  const money = use_money();
  if (report.lines.length === 0) return <p class="muted">Nothing sold in these dates.</p>;
  return (
    <>
      <div class="tiles">
        <div class="tile">
          <strong>{money(report.sales)}</strong>
          <span>sales</span>
        </div>
        <div class="tile">
          <strong>{money(report.cost)}</strong>
          <span>stock cost</span>
        </div>
        <div class="tile">
          <strong>{money(report.margin)}</strong>
          <span>margin{report.marginPct !== null && ` · ${report.marginPct}%`}</span>
        </div>
      </div>
      {report.uncostedSales > 0.005 && (
        <p class="warning">
          {money(report.uncostedSales)} of sales were of items with no recipe, so they show no stock cost. Add recipes
          in Stock setup.
        </p>
      )}
      <table class="table" data-sheet="Sales vs stock cost">
        <thead>
          <tr>
            <th>Item</th>
            <th>Sold</th>
            <th>Sales</th>
            <th>Stock cost</th>
            <th>Margin</th>
          </tr>
        </thead>
        <tbody>
          {report.lines.map((l) => (
            <tr key={l.menuItemId}>
              <td>
                {l.name}
                {!l.hasRecipe && " · no recipe"}
              </td>
              <td>{l.sold}</td>
              <td>{money(l.sales)}</td>
              <td>{l.hasRecipe ? money(l.cost) : "—"}</td>
              <td class={l.hasRecipe && thin_margin(l.marginPct) ? "short" : undefined}>
                {l.hasRecipe ? `${money(l.margin)}${l.marginPct !== null ? ` · ${l.marginPct}%` : ""}` : "—"}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="muted">
        Stock cost is what the recipe used, at the stock cost at the time of the sale. Voided items aren't counted.
      </p>
    </>
  );
}
