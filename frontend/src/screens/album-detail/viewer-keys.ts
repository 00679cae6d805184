// The viewer's keys, as a plain mapping from a key press to an action.

export type ViewerAction = "close" | "previous" | "next" | "copy" | "details" | "zoomIn" | "zoomOut" | "reset";

export function viewerAction(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">): ViewerAction | null {
  const command = event.ctrlKey || event.metaKey;
  switch (event.key) {
    case "Escape":
      return "close";
    case "ArrowLeft":
      return "previous";
    case "ArrowRight":
      return "next";
    case "c":
    case "C":
      return command ? "copy" : null;
    case "i":
      return command ? null : "details";
    // Ctrl with these is the web view's own page zoom.
    case "+":
    case "=":
      return command ? null : "zoomIn";
    case "-":
      return command ? null : "zoomOut";
    case "0":
      return command ? null : "reset";
    default:
      return null;
  }
}
