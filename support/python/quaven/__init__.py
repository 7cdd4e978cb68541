"""Stand-in for the quaven package: only the pieces the Ziwei extension
module `_stelkor` needs in a build tree (quaven.errors and the two time
types of quaven._native). Not the real package."""
