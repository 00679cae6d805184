// The program's logo, shipped as one of the page's files (never inlined: the
// policy's img-src has no data: URLs).
import logoUrl from "@/assets/logo.png";

export { logoUrl };
