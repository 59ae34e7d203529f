"""The benchmark suite: one module per area, each declaring its benchmarks (see _decl.py)."""
