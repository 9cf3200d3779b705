"""The broker's catalogues: domestic and foreign products and contracts, and foreign exchanges."""
