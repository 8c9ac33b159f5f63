// QR codes for short texts such as the LAN address (error correction level M), drawn by the
// qrcode-generator package.
import qrcode from "qrcode-generator";

// The dark modules, [y][x]; null when the text is too long for a QR code.
export function qr_modules(text: string): boolean[][] | null {
  try {
    const qr = qrcode(0, "M");
    qr.addData(text, "Byte");
    qr.make();
    const n = qr.getModuleCount();
    return Array.from({ length: n }, (_, y) => Array.from({ length: n }, (_, x) => qr.isDark(y, x)));
  } catch {
    return null;
  }
}

// The code as an SVG picture with a quiet zone of `quiet` modules; null when it can't be made.
export function qr_svg(text: string, quiet = 1): string | null {
  const m = qr_modules(text);
  if (!m) return null;
  const side = m.length + quiet * 2;
  let path = "";
  m.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) path += `M${x + quiet} ${y + quiet}h1v1h-1z`;
    }),
  );
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${side} ${side}" shape-rendering="crispEdges">` +
    `<rect width="${side}" height="${side}" fill="#fff"/><path d="${path}" fill="#000"/></svg>`
  );
}

export const svg_data_url = (svg: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
