// The sign-in screen's states and the back end's answers it acts on.

import type { AuthFlow, CompleteAuthResult, EmailCodeHandle, LoginRecord } from "@/bridge/forms";


export type Conflict = "login_instead" | "create_instead";


export type SignInState =
  | { kind: "welcome" }
  | { kind: "qr"; qr: string }
  | { kind: "error"; message: string }
  | { kind: "email"; flow: AuthFlow }
  | ({ kind: "code"; flow: AuthFlow; email: string } & EmailCodeHandle)
  | { kind: "conflict"; conflict: Conflict; email: string; jwt: string }
  | { kind: "password"; email: string; login: LoginRecord };

/** The flow a conflict's confirm button retries with. */
export const conflictFlow: Record<Conflict, AuthFlow> = {
  login_instead: "login",
  create_instead: "create_account",
};

/** Where a complete_auth answer leads; null: stay (busy) until the back end
 * reports the new authentication state. */
export function outcomeState(result: CompleteAuthResult, email: string, jwt: string): SignInState | null {
  switch (result.kind) {
    case "registered":
      return null;
    case "password_required":
      return { kind: "password", email, login: result.login };
    case "login_instead":
    case "create_instead":
      return { kind: "conflict", conflict: result.kind, email, jwt };
  }
}
