// PLACEHOLDER until the utilities land; delete when src/util is built.
