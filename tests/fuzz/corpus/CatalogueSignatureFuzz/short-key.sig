signature-scheme: ed25519
signer-key: 00
