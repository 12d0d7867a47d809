// PLACEHOLDER until the EZW codec lands; delete when src/ezw is built.
