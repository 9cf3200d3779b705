"""The certificate signing engine and its front end, option flags and result codes."""
