import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Toaster } from "sonner";
import { afterEach, describe, expect, it } from "vitest";
import { AlertDialog, AlertDialogContent, AlertDialogTitle, AlertDialogTrigger } from "./alert-dialog";
import { Button } from "./button";
import { toast } from "./toast";

afterEach(cleanup);

describe("AlertDialog", () => {
  it("removes a visible toast when it opens", async () => {
    render(
      <>
        <Toaster />
        <AlertDialog>
          <AlertDialogTrigger render={<Button>Review</Button>} />
          <AlertDialogContent>
            <AlertDialogTitle>Delete these items?</AlertDialogTitle>
          </AlertDialogContent>
        </AlertDialog>
      </>,
    );
    act(() => {
      toast.error("Could not open Demo Mode");
    });
    expect(await screen.findByText("Could not open Demo Mode")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Review" }));
    expect(await screen.findByText("Delete these items?")).toBeTruthy();
    await waitFor(() => expect(screen.queryByText("Could not open Demo Mode")).toBeNull());
  });
});
