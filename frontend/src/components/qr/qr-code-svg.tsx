// A QR code as an SVG image: no quiet zone, dark modules in the text colour
// on a transparent square, each run of dark modules in a row one rectangle.
import { useMemo } from "react";
import { qrModules } from "./encode";

// One "M x y h w v1 H x z" rectangle per run of dark modules in a row.
export function modulePath(modules: boolean[][]): string {
  let path = "";
  modules.forEach((row, y) => {
    let start = -1;
    row.forEach((dark, x) => {
      if (dark && start < 0) start = x;
      const end = !dark ? x : x === row.length - 1 ? x + 1 : -1;
      if (start >= 0 && end >= 0) {
        path += `M${start} ${y}h${end - start}v1H${start}z`;
        start = -1;
      }
    });
  });
  return path;
}

export function QrCodeSvg(props: { value: string; className?: string; "data-testid"?: string }): React.JSX.Element {
  const modules = useMemo(() => qrModules(props.value, "M"), [props.value]);
  const size = modules.length;
  return (
    <svg height={128} width={128} viewBox={`0 0 ${size} ${size}`} role="img" className={props.className} data-testid={props["data-testid"]}>
      <path fill="transparent" d={`M0,0 h${size}v${size}H0z`} shapeRendering="crispEdges" />
      <path fill="currentColor" d={modulePath(modules)} shapeRendering="crispEdges" />
    </svg>
  );
}
