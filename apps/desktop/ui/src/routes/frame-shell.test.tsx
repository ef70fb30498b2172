// index.html draws the frame before the page's script has run: its title bar must be the one
// the first render puts in its place (no app information yet, no update offered), or the
// window would change under the user's eyes when the script takes over.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { TooltipProvider } from "../components/ui/tooltip";
import document from "../../index.html?raw";
import { TitleBar } from "./title-bar";

// The generated element ids differ between renders and mean nothing before the script runs.
const withoutGeneratedIds = (markup: string) => markup.replace(/ id="base-ui-[^"]*"/g, "");

function firstRenderedTitleBar(): string {
  const markup = renderToStaticMarkup(
    <QueryClientProvider client={new QueryClient()}>
      <TooltipProvider delay={400}>
        <TitleBar view="home" />
      </TooltipProvider>
    </QueryClientProvider>,
  );
  return withoutGeneratedIds(markup.slice(markup.indexOf("<header"), markup.indexOf("</header>") + 9));
}

describe("the frame index.html draws", () => {
  it("is the first render's title bar", () => {
    const drawn = document.slice(document.indexOf("<header"), document.indexOf("</header>") + 9);
    expect(drawn, "paste the received title bar into index.html").toBe(firstRenderedTitleBar());
  });

  it("stays out of reach until the script replaces it", () => {
    const root = /<div id="root">\s*<div ([^>]*)>/.exec(document);
    expect(root?.[1]).toContain("inert");
  });
});
