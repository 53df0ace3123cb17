"""numpy when it is installed: the module loads without it, and the first
call that needs it says so."""

try:
    import numpy
except ImportError:
    numpy = None


def need(what):
    """numpy, or ImportError naming `what` as the call that needs it."""
    if numpy is None:
        raise ImportError("%s needs numpy, which is not installed (Debian: python3-numpy)" % what)
    return numpy
