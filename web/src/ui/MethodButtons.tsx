// How money is handed over: the four payment methods, and dollars while the venue takes them
// (only once tonight's rate is set).
import { PAYMENT_METHODS, PAYMENT_METHOD_WORDS } from "../lib/words";

export interface Tender {
  method: string;
  usd: boolean;
}

interface MethodButtonsProps {
  value: Tender;
  on_change: (t: Tender) => void;
  // offer dollars: the venue takes them
  dollars: boolean;
  rate: number | null;
  // the Dollars button's hint once tonight has a rate
  rate_title?: (rate: number) => string;
}

export function MethodButtons({ value, on_change, dollars, rate, rate_title = (r) => `${r} to the dollar` }: MethodButtonsProps) {
  const chip = (on: boolean) => (on ? "chip on" : "chip");
  return (
    <div class="chips" role="group" aria-label="Method">
      {PAYMENT_METHODS.map((m) => (
        <button key={m} type="button" class={chip(!value.usd && value.method === m)} aria-pressed={!value.usd && value.method === m} onClick={() => on_change({ method: m, usd: false })}>
          {PAYMENT_METHOD_WORDS[m]}
        </button>
      ))}
      {dollars && (
        <button
          type="button"
          class={chip(value.usd)}
          aria-pressed={value.usd}
          disabled={rate === null}
          title={rate === null ? "A manager sets tonight's dollar rate first" : rate_title(rate)}
          onClick={() => on_change({ method: "CASH", usd: true })}
        >
          Dollars
        </button>
      )}
    </div>
  );
}

// The reference asked for by a method: a card slip, or a mobile money transaction.
export const reference_label = (method: string) => (method === "CARD" ? "Card slip number (optional)" : "Transaction ID");
export const needs_reference = (method: string) => method === "ORANGE_MONEY" || method === "AFRIMONEY";
