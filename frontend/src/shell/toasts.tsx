// The page's one toast area and the promise toast the screens use.
import { toast, Toaster } from "sonner";
import type { CSSProperties } from "react";
import type { ProgressToast } from "@/i18n/catalogue";
import { useMediaQuery } from "./media";

export const toastDuration = 5000;
export const visibleToasts = 3;

export function ToastArea(props: { theme: "light" | "dark" }): React.JSX.Element {
  const narrow = useMediaQuery("(max-width: 639px)");
  // A custom property through a style object is set via CSSOM, which the
  // policy allows (unlike a style attribute written as text).
  const width = { "--width": "24rem" } as CSSProperties;
  return (
    <Toaster
      position={narrow ? "bottom-center" : "bottom-right"}
      duration={toastDuration}
      visibleToasts={visibleToasts}
      theme={props.theme}
      style={width}
      toastOptions={{ classNames: { error: "vantro-toast-error" } }}
    />
  );
}

// The catalogue's loading text while `work` runs, then its success or error
// text.
export function progressToast<T>(work: Promise<T>, texts: ProgressToast): Promise<T> {
  toast.promise(work, { loading: texts.loading, success: texts.success, error: texts.error });
  return work;
}

export { toast };
