import { cva, type VariantProps } from "class-variance-authority";
import type * as React from "react";
import { cn } from "./ui/utils";

// The circle colours of people, chosen by user id so a person keeps their
// colour on every screen and device.
export const avatarPalette = [
  "#ef5350", "#d32f2f", "#ec407a", "#c2185b", "#ab47bc", "#8e24aa",
  "#7e57c2", "#5e35b1", "#5c6bc0", "#3949ab", "#42a5f5", "#1e88e5",
  "#29b6f6", "#0097a7", "#26a69a", "#00897b", "#66bb6a", "#43a047",
  "#9ccc65", "#ffa726", "#fb8c00", "#ff7043", "#8d6e63", "#78909c",
] as const;

/** The first character (a whole code point, so an emoji or a letter outside
 * the basic plane stays whole) upper-cased; "?" for a person without name. */
export function avatarLetter(name: string | null | undefined): string {
  const first = name ? name.codePointAt(0) : undefined;
  return first === undefined ? "?" : String.fromCodePoint(first).toUpperCase();
}

export function avatarColour(userId: number): string {
  const index = ((userId % avatarPalette.length) + avatarPalette.length) % avatarPalette.length;
  return avatarPalette[index] ?? avatarPalette[0];
}

const avatarVariants = cva(
  "inline-flex shrink-0 select-none items-center justify-center rounded-full font-semibold leading-none text-white",
  {
    variants: {
      size: {
        sm: "size-6 text-xs",
        default: "size-8 text-sm",
        lg: "size-10 text-base",
      },
    },
    defaultVariants: { size: "default" },
  },
);

export type AvatarProps = Omit<React.ComponentProps<"span">, "children"> &
  VariantProps<typeof avatarVariants> & {
    userId: number;
    name: string | null | undefined;
  };

export function Avatar({ userId, name, size, className, style, ...props }: AvatarProps) {
  return (
    <span
      data-slot="avatar"
      className={cn(avatarVariants({ size }), className)}
      style={{ ...style, backgroundColor: avatarColour(userId) }}
      {...props}
    >
      {avatarLetter(name)}
    </span>
  );
}
