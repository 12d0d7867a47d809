// PLACEHOLDER until the geometry tables land.
