// Shrinks a picture the user chose before it is sent, as a data URL.

export interface Size {
  width: number;
  height: number;
}

// Scaled so the longer side is at most `max`, never enlarged, at least 1 pixel each way.
export function fit_within(source: Size, max: number): Size {
  const scale = Math.min(1, max / Math.max(source.width, source.height));
  return {
    width: Math.max(1, Math.round(source.width * scale)),
    height: Math.max(1, Math.round(source.height * scale)),
  };
}

// The centred square of the shorter side, and the side it is drawn at.
export function centre_square(source: Size, max: number): { x: number; y: number; side: number; out: number } {
  const side = Math.min(source.width, source.height);
  return {
    x: Math.floor((source.width - side) / 2),
    y: Math.floor((source.height - side) / 2),
    side,
    out: Math.max(1, Math.min(max, side)),
  };
}

function decode(file: Blob, unreadable: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      resolve(img);
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error(unreadable));
    };
    img.src = url;
  });
}

function canvas_of(size: Size): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("canvas unsupported");
  return [canvas, ctx];
}

async function scaled(file: Blob, max: number, unreadable: string, type: string, quality?: number): Promise<string> {
  const img = await decode(file, unreadable);
  const size = fit_within({ width: img.naturalWidth, height: img.naturalHeight }, max);
  const [canvas, ctx] = canvas_of(size);
  ctx.drawImage(img, 0, 0, size.width, size.height);
  return canvas.toDataURL(type, quality);
}

export const prepare_background = (file: Blob) => scaled(file, 1920, "could not read image", "image/jpeg", 0.85);

export const prepare_logo = (file: Blob) => scaled(file, 512, "could not read that image", "image/png");

export async function prepare_item_photo(file: Blob): Promise<string> {
  const img = await decode(file, "could not read that image");
  const sq = centre_square({ width: img.naturalWidth, height: img.naturalHeight }, 240);
  const [canvas, ctx] = canvas_of({ width: sq.out, height: sq.out });
  ctx.drawImage(img, sq.x, sq.y, sq.side, sq.side, 0, 0, sq.out, sq.out);
  return canvas.toDataURL("image/jpeg", 0.8);
}
