// Shared tool code lands here.
