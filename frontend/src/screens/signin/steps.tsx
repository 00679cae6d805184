import { REGEXP_ONLY_DIGITS } from "input-otp";
import { useState } from "react";
import type * as React from "react";
import {
  completeAuth,
  requestSigninCode,
  resendSigninCode,
  unlockPasswordLogin,
  verifySigninCode,
} from "@/bridge/commands";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { InputOTP, InputOTPGroup, InputOTPSlot } from "@/components/ui/input-otp";
import { Spinner } from "@/components/ui/spinner";
import { useCatalogue } from "@/i18n";
import { isAcceptedAddress } from "./address";
import { conflictFlow, outcomeState, type Conflict, type SignInState } from "./flow";
import type { AuthFlow, LoginRecord } from "@/bridge/forms";

export const codeLength = 6;

export function StepHeader({ title, description }: { title: string; description?: string }) {
  return (
    <div className="flex flex-col gap-2 text-center">
      <h1 className="text-xl font-semibold">{title}</h1>
      {description !== undefined && <p className="text-sm text-muted-foreground">{description}</p>}
    </div>
  );
}

export function ErrorLine({ message }: { message: string | null }) {
  if (!message) return null;
  return (
    <p role="alert" className="whitespace-pre-line text-center text-sm text-destructive">
      {message}
    </p>
  );
}

function BackLink({ onBack, disabled }: { onBack: () => void; disabled?: boolean }) {
  const t = useCatalogue();
  return (
    <Button variant="link" className="self-center" disabled={disabled} onClick={onBack}>
      {t.common.back}
    </Button>
  );
}

function submitting(handler: () => void) {
  return (event: React.FormEvent) => {
    event.preventDefault();
    handler();
  };
}

export function EmailStep({
  flow,
  onSent,
  onBack,
}: {
  flow: AuthFlow;
  onSent: (state: SignInState) => void;
  onBack: () => void;
}) {
  const t = useCatalogue();
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const email = text.trim();
  const accepted = isAcceptedAddress(email);

  const send = async () => {
    if (!accepted || busy) return;
    setBusy(true);
    setError(null);
    try {
      const handle = await requestSigninCode({ email });
      onSent({ kind: "code", flow, email, deviceId: handle.deviceId, preAuthSessionId: handle.preAuthSessionId });
    } catch (failure) {
      console.error("request code failed", failure);
      setError(t.login.sendCodeFailed);
      setBusy(false);
    }
  };

  return (
    <form className="flex flex-col gap-4" onSubmit={submitting(() => void send())}>
      <StepHeader
        title={flow === "login" ? t.login.logInWithEmail : t.login.createAccount}
        description={flow === "login" ? t.login.logInWithEmailDescription : t.login.createAccountDescription}
      />
      <Input
        type="email"
        autoFocus
        autoComplete="email"
        placeholder={t.login.emailPlaceholder}
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      <Button type="submit" disabled={!accepted || busy}>
        {busy && <Spinner />}
        {t.common.ok}
      </Button>
      <ErrorLine message={error} />
      <BackLink onBack={onBack} />
    </form>
  );
}

export function CodeStep({
  state,
  onOutcome,
  onBack,
}: {
  state: Extract<SignInState, { kind: "code" }>;
  onOutcome: (state: SignInState) => void;
  onBack: () => void;
}) {
  const t = useCatalogue();
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { flow, email, deviceId, preAuthSessionId } = state;

  const verify = async (entered: string) => {
    if (entered.length !== codeLength || busy) return;
    setBusy(true);
    setError(null);
    let jwt: string;
    try {
      jwt = await verifySigninCode({ deviceId, preAuthSessionId, code: entered });
    } catch (failure) {
      // The back end's own words ("That code expired. Request a new one.").
      setError(String(failure));
      setBusy(false);
      return;
    }
    try {
      const result = await completeAuth({ jwt, email, flow });
      const next = outcomeState(result, email, jwt);
      // Signed in: stay busy until the back end's state change replaces the screen.
      if (next !== null) onOutcome(next);
    } catch (failure) {
      console.error("complete_auth failed", failure);
      setError(String(failure));
      setBusy(false);
    }
  };

  const resend = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await resendSigninCode({ deviceId, preAuthSessionId });
      setCode("");
    } catch (failure) {
      console.error("resend code failed", failure);
      setError(t.login.resendCodeFailed);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="flex flex-col gap-4" onSubmit={submitting(() => void verify(code))}>
      <StepHeader title={t.login.checkEmail} description={t.login.enterCode(email)} />
      <div className="flex justify-center">
        <InputOTP
          autoFocus
          maxLength={codeLength}
          pattern={REGEXP_ONLY_DIGITS}
          value={code}
          onChange={setCode}
          onComplete={(entered: string) => void verify(entered)}
          disabled={busy}
          aria-label={t.login.checkEmail}
        >
          <InputOTPGroup>
            {Array.from({ length: codeLength }, (_, index) => (
              <InputOTPSlot key={index} index={index} />
            ))}
          </InputOTPGroup>
        </InputOTP>
      </div>
      <Button type="submit" disabled={code.length !== codeLength || busy}>
        {busy && <Spinner />}
        {t.login.verify}
      </Button>
      <Button variant="link" className="self-center" disabled={busy} onClick={() => void resend()}>
        {t.login.resendCode}
      </Button>
      <ErrorLine message={error} />
      <BackLink onBack={onBack} />
    </form>
  );
}

export function ConflictStep({
  state,
  onOutcome,
  onCancel,
}: {
  state: Extract<SignInState, { kind: "conflict" }>;
  onOutcome: (state: SignInState) => void;
  onCancel: () => void;
}) {
  const t = useCatalogue();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { conflict, email, jwt } = state;
  const texts = conflictTexts(t.login, conflict);

  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      const result = await completeAuth({ jwt, email, flow: conflictFlow[conflict] });
      const next = outcomeState(result, email, jwt);
      if (next !== null) onOutcome(next);
    } catch (failure) {
      console.error("complete_auth failed", failure);
      setError(String(failure));
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <StepHeader title={texts.title} description={texts.description(email)} />
      <Button disabled={busy} onClick={() => void confirm()}>
        {busy && <Spinner />}
        {texts.confirm}
      </Button>
      <Button variant="outline" disabled={busy} onClick={onCancel}>
        {t.common.cancel}
      </Button>
      <ErrorLine message={error} />
    </div>
  );
}

function conflictTexts(login: ReturnType<typeof useCatalogue>["login"], conflict: Conflict) {
  return conflict === "login_instead" ? login.loginInstead : login.createInstead;
}

export function PasswordStep({
  email,
  login,
  onBack,
}: {
  email: string;
  login: LoginRecord;
  onBack: () => void;
}) {
  const t = useCatalogue();
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const secret = login.encrypted_master_secret;

  const unlock = async () => {
    if (password === "" || secret === null || busy) return;
    setBusy(true);
    setFailed(false);
    try {
      await unlockPasswordLogin({
        masterWebId: login.master_group_id,
        userId: login.user_id,
        encryptedMasterSecret: secret,
        password,
        email,
      });
      // Unlocked: stay busy until the back end's state change replaces the screen.
    } catch (failure) {
      console.error("password unlock failed", failure);
      setFailed(true);
      setBusy(false);
    }
  };

  return (
    <form className="flex flex-col gap-4" onSubmit={submitting(() => void unlock())}>
      <StepHeader title={t.login.passwordRequired} description={t.login.passwordDescription} />
      <Input
        type="password"
        autoFocus
        autoComplete="current-password"
        placeholder={t.login.passwordPlaceholder}
        value={password}
        onChange={(event) => setPassword(event.target.value)}
      />
      <Button type="submit" disabled={password === "" || secret === null || busy}>
        {busy && <Spinner />}
        {t.common.ok}
      </Button>
      <ErrorLine message={failed ? t.login.incorrectPassword : null} />
      <BackLink onBack={onBack} disabled={busy} />
    </form>
  );
}
