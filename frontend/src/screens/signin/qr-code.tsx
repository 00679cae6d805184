import { QrCodeSvg } from "@/components/qr/qr-code-svg";
import { cn } from "@/components/ui/utils";

// The sign-in code as a vector image in the text colour on no background, so
// it follows the theme; no quiet zone (the card's padding gives the space).
export function SignInQrCode({ value, className }: { value: string; className?: string }) {
  return (
    <div className={cn("flex justify-center p-4", className)}>
      <QrCodeSvg
        value={value}
        className="size-64 min-h-64 text-foreground"
        data-testid="signin-qr"
      />
    </div>
  );
}
