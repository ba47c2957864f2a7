// tiled
