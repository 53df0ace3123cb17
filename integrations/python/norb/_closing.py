"""The context-manager shape of the module's objects that hold a resource."""


class Closing:
    """A context manager whose exit calls close()."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
