"""Core transport and wire formats: frames, the TCP link, the web client, the
limiter, the message tables and the helpers every client shares."""
