// Printing the screen as a page through the browser's print dialog (which also saves as PDF):
// the side menu, the top bar and everything marked `no-print` stay off the paper.

const STYLE_ID = "print-page-style";

function clear_print_marks(): void {
  document.getElementById(STYLE_ID)?.remove();
  for (const c of Array.from(document.body.classList)) if (c.startsWith("print-")) document.body.classList.remove(c);
}

export function print_page(): void {
  clear_print_marks();
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = "@page { margin: 10mm; }";
  document.head.append(style);
  window.addEventListener("afterprint", clear_print_marks, { once: true });
  window.print();
}
