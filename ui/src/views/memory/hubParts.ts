// What the memory hub's parts share.

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
// Keys typed into the dialog's fields stay there: the window's shortcuts never see them.
export const keepKeys = (e: React.KeyboardEvent) => e.stopPropagation();
