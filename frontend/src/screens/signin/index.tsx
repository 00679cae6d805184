import { RefreshCwIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { cancelQrLogin, startQrLogin } from "@/bridge/commands";
import logo from "@/assets/logo.png";
import { useBridgeEvent } from "@/components/use-bridge-event";
import { Button } from "@/components/ui/button";
import { Card, CardContent } from "@/components/ui/card";
import { useCatalogue } from "@/i18n";
import type { SignInState } from "./flow";
import type { AuthFlow } from "@/bridge/forms";
import { SignInQrCode } from "./qr-code";
import { siteAddress } from "./site";
import { CodeStep, ConflictStep, EmailStep, PasswordStep, StepHeader } from "./steps";

// Shown while no account is signed in on this device. It offers the QR code
// the phone app scans (the back end runs that flow to its end by itself) and
// the e-mail code way in. It never decides that sign-in succeeded: the back
// end's auth_state_changed makes the shell replace it.
export function SignInScreen(): React.JSX.Element {
  const t = useCatalogue();
  const [state, setState] = useState<SignInState>({ kind: "welcome" });
  const [lastQr, setLastQr] = useState<string | null>(null);
  // Set while a QR flow is being started or runs, so a second start waits.
  const started = useRef(false);

  const startQr = useCallback(() => {
    if (started.current) return;
    started.current = true;
    // Answers only when the flow ends; the code itself arrives as an event.
    startQrLogin().catch((error: unknown) => {
      started.current = false;
      console.error("Unable to start a qr login flow", error);
      setState((current) =>
        current.kind === "welcome" || current.kind === "qr" ? { kind: "error", message: String(error) } : current,
      );
    });
  }, []);

  useEffect(startQr, [startQr]);

  useBridgeEvent("login_flow_update", (update) => {
    if (update.kind !== "qr_started") return;
    const qr = update.qr_content;
    setLastQr(qr);
    // A late code neither replaces the one shown nor interrupts the e-mail steps.
    setState((current) => (current.kind === "welcome" || current.kind === "error" ? { kind: "qr", qr } : current));
  });

  const reset = useCallback(() => {
    started.current = false;
    setState({ kind: "welcome" });
    startQr();
  }, [startQr]);

  const chooseEmail = (flow: AuthFlow) => {
    started.current = false;
    cancelQrLogin().then(
      () => setState({ kind: "email", flow }),
      (error: unknown) => {
        console.error("Unable to cancel qr login flow", error);
        setState({ kind: "error", message: String(error) });
      },
    );
  };

  return (
    <main data-screen="sign-in" className="flex min-h-svh w-full items-center justify-center p-4">
      <Card className="w-full max-w-sm">
        <CardContent className="flex flex-col gap-4">
          {state.kind === "welcome" && (
            <>
              <StepHeader title={t.login.title} description={t.login.welcome} />
              <img src={logo} alt="Vantro" className="mx-auto h-32 w-auto" />
            </>
          )}
          {state.kind === "qr" && (
            <>
              <StepHeader title={t.login.title} description={t.login.scanQrCode} />
              <SignInQrCode value={state.qr} />
              <Button variant="outline" className="w-full" onClick={() => chooseEmail("create_account")}>
                {t.login.createAccount}
              </Button>
              <Button className="w-full" onClick={() => chooseEmail("login")}>
                {t.login.logInWithEmail}
              </Button>
            </>
          )}
          {state.kind === "error" && (
            <>
              <StepHeader title={t.login.title} />
              <div className="relative">
                <SignInQrCode value={lastQr ?? siteAddress} className="opacity-40 blur-sm" />
                <div className="absolute inset-0 flex items-center justify-center">
                  <Button
                    size="icon"
                    className="size-14 rounded-full shadow-lg [&_svg:not([class*='size-'])]:size-6"
                    aria-label={t.login.newQrCode}
                    title={t.login.newQrCode}
                    onClick={reset}
                  >
                    <RefreshCwIcon />
                  </Button>
                </div>
              </div>
              {state.message !== "" && (
                <p
                  role="alert"
                  className="whitespace-pre-line rounded-md border border-destructive/50 bg-destructive/10 p-3 text-sm text-destructive"
                >
                  {state.message}
                </p>
              )}
            </>
          )}
          {state.kind === "email" && <EmailStep key="email" flow={state.flow} onSent={setState} onBack={reset} />}
          {state.kind === "code" && <CodeStep state={state} onOutcome={setState} onBack={reset} />}
          {state.kind === "conflict" && <ConflictStep key={state.conflict} state={state} onOutcome={setState} onCancel={reset} />}
          {state.kind === "password" && <PasswordStep email={state.email} login={state.login} onBack={reset} />}
        </CardContent>
      </Card>
    </main>
  );
}
