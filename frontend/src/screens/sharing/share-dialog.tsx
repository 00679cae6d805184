// The sharing dialog: a fresh invitation link at every opening, to copy or
// show as a QR code, and e-mail invitations for albums that are not
// end-to-end encrypted (the service cannot hand an encrypted album's key to
// someone it e-mails).
import { useEffect, useId, useState } from "react";
import { CheckIcon, CopyIcon, QrCodeIcon } from "lucide-react";
import * as program from "@/bridge/commands";
import type { ShareLink } from "@/bridge/forms";
import { useCommandQuery } from "@/bridge/use-command-query";
import { useCopyFeedback } from "@/components/copy";
import { QrCodeSvg } from "@/components/qr/qr-code-svg";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Textarea } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Spinner } from "@/components/ui/spinner";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { cn } from "@/components/ui/utils";
import { useCatalogue } from "@/i18n";
import type { Album } from "@/shell/types";
import { failedAddressesText, failureMessages, splitAddresses } from "./addresses";
import type { InviteFailure } from "@/bridge/forms";

export interface ShareDialogProps {
  album: Album;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function ShareDialog(props: ShareDialogProps): React.JSX.Element {
  const t = useCatalogue();
  const { album, open, onOpenChange } = props;
  // Every opening asks for a new link; an answer for an earlier opening (the
  // dialog was closed meanwhile) is dropped.
  const link = useCommandQuery(() => program.share({ albumId: album.id }), [album.id], { enabled: open });
  const share: ShareLink | null = link.data ?? null;
  // The spinner stays: there is nothing to show until the next opening.
  const failure = link.error;
  useEffect(() => {
    if (failure !== undefined) window.alert(t.shareAlbum.linkFailed(String(failure)));
  }, [failure, t]);

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-testid="share-dialog">
        <DialogHeader>
          <DialogTitle>{t.shareAlbum.title}</DialogTitle>
          <DialogDescription>{t.shareAlbum.description}</DialogDescription>
        </DialogHeader>
        {share === null ? (
          <div role="status" className="flex items-center justify-center gap-2 py-6 text-sm text-muted-foreground">
            <Spinner />
            {t.shareAlbum.sharing}
          </div>
        ) : (
          <>
            <LinkRow link={share.link} />
            {!share.isEncrypted && <EmailInvitations albumId={album.id} onSent={() => onOpenChange(false)} />}
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}

function LinkRow(props: { link: string }): React.JSX.Element {
  const t = useCatalogue();
  const { copied, copyText } = useCopyFeedback();
  const [showQr, setShowQr] = useState(false);
  const qrLabel = showQr ? t.shareAlbum.hideQrCode : t.shareAlbum.showQrCode;
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center gap-2">
        <div className="relative min-w-0 flex-1">
          <input
            readOnly
            value={props.link}
            aria-label={t.shareAlbum.title}
            data-testid="share-link"
            onFocus={(event) => event.currentTarget.select()}
            className="flex h-9 w-full min-w-0 rounded-md border border-input bg-muted/40 py-1 pl-3 pr-10 font-mono text-sm outline-none focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50"
          />
          <Tooltip>
            <TooltipTrigger asChild>
              <Button
                variant="ghost"
                size="icon-sm"
                className="absolute right-0.5 top-1/2 size-8 -translate-y-1/2"
                aria-label={t.shareAlbum.copy}
                data-copied={copied}
                onClick={() => void copyText(props.link)}
              >
                {copied ? <CheckIcon /> : <CopyIcon />}
              </Button>
            </TooltipTrigger>
            <TooltipContent>{t.shareAlbum.copy}</TooltipContent>
          </Tooltip>
        </div>
        <Tooltip>
          <TooltipTrigger asChild>
            <Button
              variant="outline"
              size="icon"
              aria-label={qrLabel}
              aria-pressed={showQr}
              className="aria-pressed:bg-accent"
              onClick={() => setShowQr((shown) => !shown)}
            >
              <QrCodeIcon />
            </Button>
          </TooltipTrigger>
          <TooltipContent>{qrLabel}</TooltipContent>
        </Tooltip>
      </div>
      {showQr && (
        <div className="flex justify-center">
          <QrCodeSvg
            value={props.link}
            className="size-64 min-h-64 text-foreground"
            data-testid="share-qr"
          />
        </div>
      )}
    </div>
  );
}

function EmailInvitations(props: { albumId: number; onSent: () => void }): React.JSX.Element {
  const t = useCatalogue();
  const fieldId = useId();
  const hintId = useId();
  const [text, setText] = useState("");
  const [failures, setFailures] = useState<InviteFailure[]>([]);
  const [sending, setSending] = useState(false);
  const addresses = splitAddresses(text);
  const messages = failureMessages(failures, t);

  const send = async () => {
    setSending(true);
    try {
      const refused = await program.inviteByEmail({ albumId: props.albumId, emails: addresses });
      if (refused.length === 0) {
        props.onSent();
        return;
      }
      setText(failedAddressesText(refused));
      setFailures(refused);
    } catch (error) {
      // The command itself failed: the field stays as typed for another try.
      console.error("invite by email failed", error);
    } finally {
      setSending(false);
    }
  };

  return (
    <form
      className="flex flex-col gap-2"
      onSubmit={(event) => {
        event.preventDefault();
        if (!sending && addresses.length > 0) void send();
      }}
    >
      <Label htmlFor={fieldId}>{t.shareAlbum.inviteByEmail}</Label>
      <Textarea
        id={fieldId}
        rows={3}
        value={text}
        placeholder={t.shareAlbum.emailsPlaceholder}
        aria-describedby={hintId}
        aria-invalid={failures.length > 0}
        className="aria-invalid:border-destructive aria-invalid:ring-destructive/20"
        onChange={(event) => setText(event.target.value)}
      />
      <p id={hintId} className="text-sm text-muted-foreground">
        {t.shareAlbum.inviteByEmailHint}
      </p>
      {messages.length === 1 ? (
        <p data-testid="invite-failures" className="text-sm text-destructive">
          {messages[0]}
        </p>
      ) : (
        messages.length > 1 && (
          <ul data-testid="invite-failures" className="list-disc pl-5 text-sm text-destructive">
            {messages.map((message) => (
              <li key={message}>{message}</li>
            ))}
          </ul>
        )
      )}
      <DialogFooter>
        <Button type="submit" disabled={sending || addresses.length === 0} className={cn(sending && "cursor-progress")}>
          {sending && <Spinner />}
          {t.shareAlbum.sendInvitations}
        </Button>
      </DialogFooter>
    </form>
  );
}
