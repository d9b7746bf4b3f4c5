"""tessary._native SigningKey and VerifyKey: Ed25519 signatures and their keys."""
import array
import base64
import hashlib

import pytest

from tessary import _native

try:
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec, ed25519
except ImportError:  # the interop tests need the independent implementation
    serialization = None

needs_cryptography = pytest.mark.skipif(serialization is None, reason="cryptography is not installed")

# RFC 8032 section 7.1, test 1, as PKCS#8 PEM around its seed.
RFC_SEED = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
RFC_PUBLIC = bytes.fromhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
RFC_SIGNATURE = bytes.fromhex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")
RFC_PEM = (b"-----BEGIN PRIVATE KEY-----\n"
           + base64.encodebytes(bytes.fromhex("302e020100300506032b657004220420") + RFC_SEED)
           + b"-----END PRIVATE KEY-----\n")


def kid_of(raw):
    return "ed25519:" + base64.urlsafe_b64encode(hashlib.sha256(raw).digest()).rstrip(b"=").decode()


def test_rfc_vector_and_its_key_id():
    key = _native.SigningKey(RFC_PEM)
    assert key.public_raw() == RFC_PUBLIC
    assert key.sign(b"") == RFC_SIGNATURE
    assert key.kid == kid_of(RFC_PUBLIC) == _native.VerifyKey(RFC_PUBLIC).kid
    assert _native.VerifyKey(RFC_PUBLIC).verify(b"", RFC_SIGNATURE) is True


@pytest.mark.parametrize("data", [b"", b"x" * 32, bytearray(b"receipt"), memoryview(b"0123456789")[2:7],
                                  array.array("I", [1, 2, 3])])
def test_sign_verify_round_trip_over_any_buffer(data):
    # What makes a signature fail is held in the C++ tests; here, that the binding answers False, never raises.
    key = _native.SigningKey()
    signature = key.sign(data)
    assert len(signature) == 64
    for verifier in (_native.VerifyKey(key.public_pem()), _native.VerifyKey(key.public_raw())):
        assert verifier.verify(data, signature) is True
        assert verifier.verify(bytes(data) + b"!", signature) is False
        assert verifier.verify(data, bytearray(signature)) is True
        assert verifier.verify(data, signature[:63]) is verifier.verify(data, signature + b"\0") is False


def pems(theirs):
    """The PKCS#8 and SubjectPublicKeyInfo PEMs of a cryptography key."""
    return (theirs.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption()),
            theirs.public_key().public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))


@needs_cryptography
def test_keys_and_signatures_interchange_with_cryptography():
    key = _native.SigningKey()
    theirs = serialization.load_pem_private_key(key.private_pem(), password=None)
    assert theirs.sign(b"same") == key.sign(b"same")
    serialization.load_pem_public_key(key.public_pem()).verify(key.sign(b"ours"), b"ours")  # raises on a bad one
    other = ed25519.Ed25519PrivateKey.generate()
    pem, public_pem = pems(other)
    assert _native.SigningKey(pem).public_pem() == public_pem
    assert _native.VerifyKey(public_pem).verify(b"theirs", other.sign(b"theirs")) is True
    private, public = pems(ec.generate_private_key(ec.SECP256R1()))
    for make, foreign in ((_native.SigningKey, private), (_native.VerifyKey, public)):
        with pytest.raises(ValueError, match="^not an Ed25519 key$"):
            make(foreign)


# Which texts and sizes are invalid keys is held in the C++ tests; here, how each kind of refusal reaches Python.
@pytest.mark.parametrize("make, argument, error", [
    (_native.SigningKey, b"garbage", ValueError),
    (_native.SigningKey, "a str is not a PEM", TypeError),
    (_native.SigningKey, bytearray(RFC_PEM), TypeError),
    (_native.VerifyKey, RFC_PUBLIC[:31], ValueError),
    (_native.VerifyKey, RFC_PEM, ValueError),  # a private key where a public one belongs
    (_native.VerifyKey, None, TypeError),
    (_native.VerifyKey, memoryview(RFC_PUBLIC), TypeError),
])
def test_bad_key_material(make, argument, error):
    with pytest.raises(error) as raised:
        make(argument)
    if error is ValueError:
        assert str(raised.value).startswith("invalid key: ")


def test_bad_call_arguments():
    key = _native.SigningKey()
    verifier = _native.VerifyKey(key.public_raw())
    with pytest.raises(TypeError, match="argument 'data'"):
        key.sign("text is not bytes")
    with pytest.raises(TypeError, match="argument 'signature'"):
        verifier.verify(b"", 64)
    with pytest.raises(TypeError):
        key.public_raw(1)
    with pytest.raises(AttributeError):
        key.kid = "ed25519:mine"
    with pytest.raises(TypeError):
        type("Sub", (_native.VerifyKey,), {})
