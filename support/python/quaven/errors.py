"""Stand-in for quaven.errors: the status raiser that native modules call
with a failed operation's status, and a small exception family by status
category. Not the real package's error module."""


class QuavenError(RuntimeError):
    """A native operation failed with a non-zero status."""

    def __init__(self, context, code, name, message, category):
        super().__init__(f"{context}: {message} [{name} ({code})]")
        self.context = context
        self.code = code
        self.name = name
        self.message = message
        self.category = category


class QuavenGeneralError(QuavenError):
    """Category 1: invalid argument, out of memory, internal error, ..."""


class QuavenEphemerisError(QuavenError):
    """Category 10."""


class QuavenFileError(QuavenError):
    """Category 20."""


class QuavenTimeError(QuavenError):
    """Category 30."""


class QuavenEventError(QuavenError):
    """Category 50."""


class QuavenRuntimeServiceError(QuavenError):
    """Category 60."""


_BY_CATEGORY = {
    1: QuavenGeneralError,
    10: QuavenEphemerisError,
    20: QuavenFileError,
    30: QuavenTimeError,
    50: QuavenEventError,
    60: QuavenRuntimeServiceError,
}


def _raise_for_status(context, code, name, message, category):
    """Raises the exception of a non-zero status; never returns."""
    raise _BY_CATEGORY.get(category, QuavenError)(context, code, name, message, category)
