// Nothing of its own: the target of this file only builds the precompiled headers that the
// rest of the tree reuses.
