#!/usr/bin/env python3
"""Makes the sample files of hxdiag's file-driven tests, independently of the board.

Keys, signatures, Diffie-Hellman secrets, ciphers and HMACs come from the OpenSSL
command line; the modular arithmetic of the math files from Python's own integers
(pow with a negative exponent for the inverse).

    tests/vectors/make_vectors.py            # rewrites pk/, math/ and packet/ here

pk/      public-key test-vector files (hxdiag pk): Diffie-Hellman in both tag
         spellings, RSA in both spellings, an RSA key without its CRT part, DSA in
         both spellings. Two of them carry numbers longer than 1024 bits.
math/    one math test-vector file per operation (hxdiag math), and a ModExp and a
         ModInv whose numbers are longer than 1024 bits.
packet/  packet test input and expected results (hxdiag crypto); options.txt holds
         the initial vector and keys of the runs that do not use the options page's
         defaults.
"""
import hashlib
import os
import re
import secrets
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
LEGACY = ["-provider", "legacy", "-provider", "default"]  # DES lives in the legacy provider


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def hex_of(value, min_bytes=1):
    """Most significant digit first, two digits per byte."""
    length = max(min_bytes, (value.bit_length() + 7) // 8)
    return value.to_bytes(length, "big").hex().upper()


def text_fields(pem_path, *args):
    """The colon-hex fields of `openssl pkey -text` (or pkeyparam), as integers."""
    text = openssl(*args, "-in", pem_path, "-text", "-noout").decode()
    fields, name = {}, None
    for line in text.splitlines():
        if line and not line.startswith(" ") and line.rstrip().endswith(":"):
            name = line.strip().rstrip(":").strip()
            fields[name] = ""
        elif line.startswith(" ") and name is not None and re.fullmatch(r"[0-9a-f:]+", line.strip()):
            fields[name] += line.strip().replace(":", "")
        elif not line.startswith(" "):
            name = None
            if ":" in line:  # "publicExponent: 65537 (0x10001)"
                key, _, rest = line.partition(":")
                if "(0x" in rest:
                    fields[key.strip()] = rest.split("(0x")[1].rstrip(")")
    return {key: int(value, 16) for key, value in fields.items() if value}


def write(relative, blocks):
    """blocks: (tag, [values]) pairs, a blank line between blocks."""
    path = os.path.join(HERE, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write("\n\n".join(tag + "\n" + "\n".join(values) for tag, values in blocks) + "\n")


def dh_file(tmp, relative, prefix, param_args):
    params = os.path.join(tmp, "dh.pem")
    openssl("genpkey", "-genparam", "-algorithm", "DH", *param_args, "-out", params)
    numbers = [int(line.split(":")[-1], 16) for line in openssl("asn1parse", "-in", params).decode().splitlines()
               if "INTEGER" in line]
    n, g = numbers[0], numbers[1]
    parties = {}
    for party in ("x", "y"):
        key = os.path.join(tmp, party + ".pem")
        openssl("genpkey", "-paramfile", params, "-out", key)
        openssl("pkey", "-in", key, "-pubout", "-out", os.path.join(tmp, party + "pub.pem"))
        parties[party] = text_fields(key, "pkey")
    k = openssl("pkeyutl", "-derive", "-inkey", os.path.join(tmp, "x.pem"), "-peerkey", os.path.join(tmp, "ypub.pem"))
    k2 = openssl("pkeyutl", "-derive", "-inkey", os.path.join(tmp, "y.pem"), "-peerkey", os.path.join(tmp, "xpub.pem"))
    assert k == k2
    write(relative, [
        (prefix + " n", [hex_of(n)]),
        (prefix + " g", [hex_of(g)]),
        (prefix + " x", [hex_of(parties["x"]["private-key"])]),
        (prefix + " y", [hex_of(parties["y"]["private-key"])]),
        (prefix + " X", [hex_of(parties["x"]["public-key"])]),
        (prefix + " Y", [hex_of(parties["y"]["public-key"])]),
        (prefix + " k", [k.hex().upper()]),
        (prefix + " k'", [k2.hex().upper()]),
    ])


def rsa_key(tmp, bits):
    key = os.path.join(tmp, "rsa.pem")
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % bits, "-out", key)
    fields = text_fields(key, "pkey")
    n = fields["modulus"]
    size = (n.bit_length() + 7) // 8
    m = secrets.randbelow(n)
    c = openssl("pkeyutl", "-encrypt", "-inkey", key, "-pkeyopt", "rsa_padding_mode:none",
                data=m.to_bytes(size, "big"))
    return fields, m, int.from_bytes(c, "big"), size


def rsa_files(tmp):
    # "RSA" spelling: PKCS #1 order, so Prime[0] is the board's q and the coefficient
    # q^-1 mod p of PKCS #1 is the board's p^-1 mod q.
    f, m, c, size = rsa_key(tmp, 1024)
    write("pk/rsa_1024.vec", [
        ("# RSA Public.Exponent", [hex_of(f["publicExponent"])]),
        ("# RSA Modulus", [hex_of(f["modulus"])]),
        ("# RSA Private.Prime[0]", [hex_of(f["prime1"])]),
        ("# RSA Private.Prime[1]", [hex_of(f["prime2"])]),
        ("# RSA Private.PrivateExponent", [hex_of(f["privateExponent"])]),
        ("# RSA Private.PrimeExponent[0]", [hex_of(f["exponent1"])]),
        ("# RSA Private.PrimeExponent[1]", [hex_of(f["exponent2"])]),
        ("# RSA Private.Coefficient", [hex_of(f["coefficient"])]),
        ("# RSA Plain,Cipher", [hex_of(m, size), hex_of(c, size)]),
    ])
    write("pk/rsa_public_only.vec", [
        ("# RSA Public.Exponent", [hex_of(f["publicExponent"])]),
        ("# RSA Modulus", [hex_of(f["modulus"])]),
        ("# RSA Plain,Cipher", [hex_of(m, size), hex_of(c, size)]),
    ])
    # "RSAP" spelling, the board's names: p = PKCS #1 prime2, q = prime1.
    f, m, c, size = rsa_key(tmp, 2048)
    write("pk/rsap_2048.vec", [
        ("# RSAP e", [hex_of(f["publicExponent"])]),
        ("# RSAP n", [hex_of(f["modulus"])]),
        ("# RSAP d", [hex_of(f["privateExponent"])]),
        ("# RSAP p", [hex_of(f["prime2"])]),
        ("# RSAP q", [hex_of(f["prime1"])]),
        ("# RSAP dp", [hex_of(f["exponent2"])]),
        ("# RSAP dq", [hex_of(f["exponent1"])]),
        ("# RSAP pinv", [hex_of(f["coefficient"])]),
        ("# RSAP m", [hex_of(m, size)]),
        ("# RSAP c", [hex_of(c, size)]),
    ])


def dsa_file(tmp, relative, prefix, pbits, qbits, digest):
    params = os.path.join(tmp, "dsaparam.pem")
    key = os.path.join(tmp, "dsa.pem")
    openssl("genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:%d" % pbits,
            "-pkeyopt", "dsa_paramgen_q_bits:%d" % qbits, "-out", params)
    openssl("genpkey", "-paramfile", params, "-out", key)
    f = text_fields(key, "pkey")
    message = secrets.token_bytes(48)
    message_path = os.path.join(tmp, "message.bin")
    with open(message_path, "wb") as out:
        out.write(message)
    signature = os.path.join(tmp, "sig.der")
    openssl("dgst", "-" + digest, "-sign", key, "-out", signature, message_path)
    r, s = [int(line.split(":")[-1], 16) for line in
            openssl("asn1parse", "-inform", "DER", "-in", signature).decode().splitlines() if "INTEGER" in line]
    h = hashlib.new(digest, message).digest()
    write(relative, [
        (prefix + " p", [hex_of(f["P"])]),
        (prefix + " q", [hex_of(f["Q"])]),
        (prefix + " g", [hex_of(f["G"])]),
        (prefix + " x", [hex_of(f["priv"])]),
        (prefix + " y", [hex_of(f["pub"])]),
        (prefix + " m", [message.hex().upper()]),
        (prefix + " H(m)", [h.hex().upper()]),
        (prefix + " r", [hex_of(r)]),
        (prefix + " s", [hex_of(s)]),
        (prefix + " v", [hex_of(r)]),  # a good signature verifies to v = r
    ])


def random_bits(bits):
    return secrets.randbits(bits) | (1 << (bits - 1))


def math_files():
    def prime(bits):
        return int(openssl("prime", "-generate", "-bits", str(bits), "-hex").decode().strip(), 16)

    n = prime(1024)
    a, b = random_bits(1000), random_bits(1020)
    m = random_bits(2000)
    write("math/modadd.vec", [("# ModAdd N", [hex_of(n)]), ("# ModAdd A", [hex_of(a)]),
                              ("# ModAdd B", [hex_of(b)]), ("# ModAdd C", [hex_of((a + b) % n)])])
    # A below B: the difference wraps around the modulus.
    write("math/modsub.vec", [("# ModSub N", [hex_of(n)]), ("# ModSub A", [hex_of(a)]),
                              ("# ModSub B", [hex_of(b)]), ("# ModSub C", [hex_of((a - b) % n)])])
    write("math/modmul.vec", [("# ModMul N", [hex_of(n)]), ("# ModMul A", [hex_of(a)]),
                              ("# ModMul B", [hex_of(b)]), ("# ModMul C", [hex_of(a * b % n)])])
    e = random_bits(1024)
    write("math/modexp.vec", [("# ModExp N", [hex_of(n)]), ("# ModExp M", [hex_of(a)]),
                              ("# ModExp E", [hex_of(e)]), ("# ModExp C", [hex_of(pow(a, e, n))])])
    write("math/modrem.vec", [("# ModRem N", [hex_of(n)]), ("# ModRem M", [hex_of(m)]),
                              ("# ModRem C", [hex_of(m % n)])])
    write("math/modinv.vec", [("# ModInv N", [hex_of(n)]), ("# ModInv M", [hex_of(a)]),
                              ("# ModInv C", [hex_of(pow(a, -1, n))])])
    # Results longer than 1024 bits.
    n2 = prime(2048)
    m2, e2, x2 = random_bits(2040), random_bits(64), random_bits(2000)
    write("math/modexp_2048.vec", [("# ModExp N", [hex_of(n2)]), ("# ModExp M", [hex_of(m2)]),
                                   ("# ModExp E", [hex_of(e2)]), ("# ModExp C", [hex_of(pow(m2, e2, n2))])])
    # The inverse times the multiplier E.
    write("math/modinv_times_2048.vec", [("# ModInv N", [hex_of(n2)]), ("# ModInv M", [hex_of(m2)]),
                                         ("# ModInv E", [hex_of(x2)]),
                                         ("# ModInv C", [hex_of(pow(m2, -1, n2) * x2 % n2)])])


def cbc(cipher, key, iv, data):
    return openssl("enc", *LEGACY, "-" + cipher, "-K", key.hex(), "-iv", iv.hex(), "-nopad", data=data)


def hmac(digest, key, data):
    return openssl("dgst", "-" + digest, "-binary", "-mac", "HMAC", "-macopt", "hexkey:" + key.hex(), data=data)


def encode(cipher, digest, key, iv, auth_key, data, packets):
    """Each packet CBC-encrypted on its own, its HMAC over the ciphertext appended."""
    size = len(data) // packets
    out = b""
    for i in range(packets):
        ciphertext = cbc(cipher, key, iv, data[i * size:(i + 1) * size])
        out += ciphertext + (hmac(digest, auth_key, ciphertext) if digest else b"")
    return out


def packet_files():
    directory = os.path.join(HERE, "packet")
    os.makedirs(directory, exist_ok=True)

    def save(name, data):
        with open(os.path.join(directory, name), "wb") as out:
            out.write(data)

    plain = secrets.token_bytes(1024)
    save("plain_1024.bin", plain)
    # The options page's defaults: vector 00 11 .. 77, key 10..17 20..27 30..37, one
    # packet, encode with DES, no authentication.
    default_iv = bytes(0x11 * i for i in range(8))
    default_key = bytes(0x10 * (k // 8 + 1) + k % 8 for k in range(24))
    save("des_defaults.exp", encode("des-cbc", None, default_key[:8], default_iv, None, plain, 1))
    iv, key, auth_key = secrets.token_bytes(8), secrets.token_bytes(24), secrets.token_bytes(64)
    with open(os.path.join(directory, "options.txt"), "w") as out:
        out.write("iv=%s\nkey=%s\nauth-key=%s\n" % (iv.hex(), key.hex(), auth_key.hex()))
    # 4 packets of 256 bytes, DES, with and without HMAC-SHA1 (the first stripped of
    # its digests is the second).
    save("des_sha1_4.exp", encode("des-cbc", "sha1", key[:8], iv, auth_key, plain, 4))
    save("des_4.exp", encode("des-cbc", None, key[:8], iv, auth_key, plain, 4))
    # 2 packets, 3DES EDE with K1, K2, K3 = key bytes 0-7, 8-15, 16-23, HMAC-MD5.
    save("3des_md5_2.exp", encode("des-ede3-cbc", "md5", key, iv, auth_key, plain, 2))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        dh_file(tmp, "pk/dh_1024.vec", "# DH", ["-pkeyopt", "dh_paramgen_prime_len:1024"])
        dh_file(tmp, "pk/dhp_2048.vec", "# DHP", ["-pkeyopt", "group:ffdhe2048"])
        rsa_files(tmp)
        dsa_file(tmp, "pk/dsa_1024.vec", "# DSA", 1024, 160, "sha1")
        dsa_file(tmp, "pk/dsasu_2048.vec", "# DSASU", 2048, 256, "sha256")
    math_files()
    packet_files()
    return 0


if __name__ == "__main__":
    sys.exit(main())
