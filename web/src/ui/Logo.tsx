import { use_logo } from "../lib/venue";

// The venue's logo, or nothing when it has none.
export function Logo({ height, tile }: { height: number; tile?: boolean }) {
  const logo = use_logo();
  if (!logo) return null;
  const img = <img src={logo} alt="" style={{ height: `${height}px` }} class="logo-img" />;
  return tile ? <div class="logo-tile">{img}</div> : img;
}
