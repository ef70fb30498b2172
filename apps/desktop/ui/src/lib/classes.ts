// Joining class lists: a later class replaces an earlier one of the same group. The type
// scale's classes are font sizes, so they replace each other and font-size utilities, never
// a text colour.
import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

const merge = extendTailwindMerge({
  extend: {
    theme: { text: ["caption", "body", "body-lg", "subtitle", "title"] },
  },
});

export function joinClasses(...inputs: ClassValue[]): string {
  return merge(clsx(inputs));
}
