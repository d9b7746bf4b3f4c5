"""Receipt signatures: keys and their files, the trust statuses, in-toto statements in DSSE envelopes."""
import array
import base64
import hashlib
import json
import os
import pathlib
import stat
import sys
from typing import Any, Callable, Dict

import pytest

import tessary
from tessary import Keyring, PublicKey, Receipt, SigningKey, TrustStatus
from receipt_strategies import seal
from tessary import _native

try:
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec, ed25519
except ImportError:  # pragma: no cover - the interop test is skipped
    serialization = None  # type: ignore[assignment]

KEY = SigningKey.generate()
OTHER = SigningKey.generate()
RING = Keyring([KEY])


# -- keys ----------------------------------------------------------------------------------


# RFC 8032 section 7.1, test 1, as PKCS#8 PEM around its seed.
RFC_SEED = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
RFC_PUBLIC = bytes.fromhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
RFC_SIGNATURE = bytes.fromhex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")
RFC_PEM = (b"-----BEGIN PRIVATE KEY-----\n"
           + base64.encodebytes(bytes.fromhex("302e020100300506032b657004220420") + RFC_SEED)
           + b"-----END PRIVATE KEY-----\n")


def test_the_native_keys_give_the_rfc_vector_and_the_kid_is_the_sha256_of_the_raw_key() -> None:
    key = _native.SigningKey(RFC_PEM)
    assert key.public_raw() == RFC_PUBLIC and key.sign(b"") == RFC_SIGNATURE
    kid = "ed25519:" + base64.urlsafe_b64encode(hashlib.sha256(RFC_PUBLIC).digest()).rstrip(b"=").decode()
    assert key.kid == kid == _native.VerifyKey(RFC_PUBLIC).kid == SigningKey.from_pem(RFC_PEM).kid
    assert _native.VerifyKey(RFC_PUBLIC).verify(b"", RFC_SIGNATURE) is True


@pytest.mark.parametrize("data", [b"", bytearray(b"receipt"), memoryview(b"0123456789")[2:7],
                                  array.array("I", [1, 2, 3])])
def test_native_sign_and_verify_take_any_buffer_and_answer_false_never_raise(data: Any) -> None:
    # What makes a signature fail is held in the C++ tests; here, that the binding answers False.
    key = _native.SigningKey()
    signature = key.sign(data)
    for verifier in (_native.VerifyKey(key.public_pem()), _native.VerifyKey(key.public_raw())):
        assert verifier.verify(data, signature) is verifier.verify(data, bytearray(signature)) is True
        assert verifier.verify(bytes(data) + b"!", signature) is False
        assert verifier.verify(data, signature[:63]) is verifier.verify(data, signature + b"\0") is False


@pytest.mark.skipif(serialization is None, reason="the interop test needs the independent implementation")
def test_keys_and_signatures_interchange_with_cryptography() -> None:
    def pems(theirs: Any) -> tuple[bytes, bytes]:
        pem = serialization.Encoding.PEM
        return (theirs.private_bytes(pem, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()),
                theirs.public_key().public_bytes(pem, serialization.PublicFormat.SubjectPublicKeyInfo))

    key = _native.SigningKey()
    theirs: Any = serialization.load_pem_private_key(key.private_pem(), password=None)
    assert theirs.sign(b"same") == key.sign(b"same") and pems(theirs)[1] == key.public_pem()
    other = ed25519.Ed25519PrivateKey.generate()
    pem, public_pem = pems(other)
    assert _native.SigningKey(pem).public_pem() == public_pem
    assert _native.VerifyKey(public_pem).verify(b"theirs", other.sign(b"theirs")) is True
    private, public_ec = pems(ec.generate_private_key(ec.SECP256R1()))
    for make, foreign in ((_native.SigningKey, private), (_native.VerifyKey, public_ec)):
        with pytest.raises(ValueError, match="^not an Ed25519 key$"):
            make(foreign)


# Which texts and sizes are invalid keys is held in the C++ tests, how their ValueError becomes SignatureError in
# test_errors and the table above; here, the arguments the binding refuses by type.
@pytest.mark.parametrize("call", [
    lambda: _native.SigningKey(bytearray(RFC_PEM)),  # type: ignore[arg-type]
    lambda: _native.VerifyKey(None),  # type: ignore[arg-type]
    lambda: _native.SigningKey().sign("text is not bytes"), lambda: _native.VerifyKey(RFC_PUBLIC).verify(b"", 64),
])
def test_the_native_keys_refuse_arguments_of_the_wrong_type(call: Callable[[], object]) -> None:
    with pytest.raises(TypeError):
        call()


def test_private_key_file_is_0600_never_overwritten_and_loads_back(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "key"
    old_umask = os.umask(0)  # the widest umask: the mode must still be 0600
    try:
        KEY.save(path)
    finally:
        os.umask(old_umask)
    with pytest.raises(FileExistsError):
        OTHER.save(path)
    assert SigningKey.load(path).kid == KEY.kid
    OTHER.save(path, overwrite=True)
    assert SigningKey.load(path).kid == OTHER.kid and stat.S_IMODE(path.stat().st_mode) == 0o600
    assert [p.name for p in tmp_path.iterdir()] == ["key"]  # no temporary file left behind


def test_repr_and_errors_never_show_key_material() -> None:
    pem = KEY.to_pem()
    body = b"".join(pem.splitlines()[1:-1]).decode()
    assert KEY.kid in repr(KEY) and body not in repr(KEY) and body not in str(KEY)
    with pytest.raises(tessary.SignatureError) as caught:
        SigningKey.from_pem(pem.replace(body[8:24].encode(), b""))  # a cut-short key
    assert body[:20] not in str(caught.value)


@pytest.mark.parametrize("make, data", [
    (PublicKey.from_pem, KEY.to_pem()), (PublicKey.from_raw, b"\x01" * 31),
    (SigningKey.from_pem, KEY.public_key.to_pem()),
])
def test_what_is_not_a_key_is_refused(make: Callable[[bytes], object], data: bytes) -> None:
    with pytest.raises(tessary.SignatureError):
        make(data)


def spki_pem(raw: bytes) -> bytes:
    """The PEM public key file of any 32 bytes, as another tool would write it."""
    der = bytes.fromhex("302a300506032b6570032100") + raw
    return b"-----BEGIN PUBLIC KEY-----\n" + base64.b64encode(der) + b"\n-----END PUBLIC KEY-----\n"


IDENTITY = bytes([1]) + bytes(31)  # with it, R = identity and S = 0 would verify every message


@pytest.mark.parametrize("data, needle", [
    (KEY.public_key.to_pem() + OTHER.public_key.to_pem(), "holds 2 PEM blocks"),
    (KEY.public_key.to_pem() + b"trailing", "after the PUBLIC KEY block"),
    (b"-----BEGIN X-----\nAAAA\n-----END X-----\n" + KEY.public_key.to_pem(), "holds 2 PEM blocks"),
    (b"-----BEGIN X-----\nAAAA\n-----END X-----\n", "PUBLIC KEY block first"), (spki_pem(IDENTITY), "small-order"),
    (spki_pem(b"\xed" + b"\xff" * 30 + b"\x7f"), "non-canonical"),
])
def test_a_public_key_file_holds_exactly_one_usable_key(tmp_path: pathlib.Path, data: bytes, needle: str) -> None:
    path = tmp_path / "team.pub"
    path.write_bytes(data)
    for load in (PublicKey.load, Keyring.from_paths, lambda p: Keyring.from_paths(p.parent)):
        with pytest.raises(tessary.SignatureError, match=needle) as caught:
            load(path)
        assert str(path) in str(caught.value) and "\n" not in str(caught.value)
    path.write_bytes(b"\n" + KEY.public_key.to_pem() + b"\r\n  \n")
    assert PublicKey.load(path) == KEY.public_key


def test_keyring_from_files_and_directories(tmp_path: pathlib.Path) -> None:
    KEY.public_key.save(tmp_path / "a.pub")
    OTHER.public_key.save(tmp_path / "b.pem")
    (tmp_path / "notes.txt").write_text("not a key")
    ring = Keyring.from_paths(tmp_path)
    assert {k.kid for k in ring} == {KEY.kid, OTHER.kid} and OTHER.public_key in ring and "ed25519:x" not in ring
    assert ring.get(KEY.kid) == KEY.public_key and ring.get("nope") is None
    assert len(Keyring.from_paths(tmp_path / "a.pub")) == 1
    with pytest.raises(tessary.SignatureError, match="notes.txt"):
        Keyring.from_paths(tmp_path / "notes.txt")


# -- signing and trust -----------------------------------------------------------------------


def test_round_trip_keeps_the_hash_and_every_reading_of_the_receipt() -> None:
    receipt = tessary.record("train", {"epochs": 3})
    signed = tessary.sign(receipt, KEY)
    assert signed.hash == receipt.hash == signed.compute_hash() and tessary.verify(signed)
    assert signed.sig is not None and (signed.sig.alg, signed.sig.kid) == ("ed25519", KEY.kid)
    message = b"tessary receipt signature v1\n" + signed.hash.encode("ascii")  # the documented bytes
    assert KEY.public_key.verify(message, base64.urlsafe_b64decode(signed.sig.sig + "=="))
    parsed = Receipt.from_json(signed.to_json())
    assert parsed.to_json() == signed.to_json() and parsed == signed and hash(parsed) == hash(signed)
    assert parsed.to_dict() == {**receipt.to_dict(), "sig": signed.sig._asdict()}
    resigned = tessary.sign(signed, OTHER)  # signing again with another key replaces the signature
    assert tessary.check(resigned, Keyring([OTHER])).ok and not tessary.check(resigned, RING).ok


def test_the_builtin_signer_is_used_without_cryptography_and_signs_the_same_bytes(
        monkeypatch: pytest.MonkeyPatch) -> None:
    fresh = SigningKey.from_pem(KEY.to_pem())
    receipt = tessary.record("w", {"n": 1})
    preferred = tessary.sign(receipt, fresh)
    for name in [n for n in sys.modules if n.split(".")[0] == "cryptography"] + ["cryptography"]:
        monkeypatch.setitem(sys.modules, name, None)  # any import of it now fails
    fallback_key = SigningKey.from_pem(KEY.to_pem())
    assert fallback_key._signer() == fallback_key._key.sign
    # Ed25519 is deterministic: whichever signs, the receipt is byte for byte the same
    assert tessary.sign(receipt, fallback_key).to_json() == preferred.to_json()
    assert fallback_key.sign(bytearray(b"abc")) == fresh.sign(memoryview(b"abc"))
    with pytest.raises(TypeError, match="bytes-like, not str"):
        fallback_key.sign("abc")  # type: ignore[arg-type]


def test_a_stale_receipt_is_refused_naming_both_hashes() -> None:
    stale = Receipt.from_json(json.dumps(dict(tessary.record("w", {}).to_dict(), dom="sha256:" + "0" * 64)))
    with pytest.raises(tessary.SignatureError) as caught:
        tessary.sign(stale, KEY)
    assert stale.hash in str(caught.value) and stale.compute_hash() in str(caught.value)
    with pytest.raises(tessary.SignatureError):
        tessary.export_dsse(stale, KEY)


def test_indented_or_foreign_json_is_signed_too() -> None:
    receipt = tessary.record("w", {"x": 1})
    wire = dict(receipt.to_dict(), sig={"alg": "ed25519", "kid": 'a "quoted" kid', "sig": "AAAA"})  # escapes defeat
    signed = tessary.sign(Receipt.from_json(json.dumps(wire, indent=2)), KEY)  # the fast path
    assert tessary.check(signed, RING).ok and signed.hash == receipt.hash


def signed_wire() -> Dict[str, Any]:
    return tessary.sign(tessary.record("train", {"epochs": 3}, trace="t"), KEY).to_dict()


def edited(change: Callable[[Dict[str, Any]], object]) -> Callable[[], Receipt]:
    """A maker of the signed receipt with ``change`` made to its JSON."""
    def make() -> Receipt:
        wire = signed_wire()
        change(wire)
        return Receipt.from_json(json.dumps(wire))
    return make


CASES: Dict[str, tuple[Callable[[], Receipt], TrustStatus, str]] = {
    "trusted": (edited(lambda w: None), TrustStatus.TRUSTED, KEY.kid),
    "unsigned": (lambda: tessary.record("w", {}), TrustStatus.UNSIGNED, "no signature"),
    "unknown key": (lambda: tessary.sign(tessary.record("w", {}), OTHER), TrustStatus.UNKNOWN_KEY, OTHER.kid),
    "other algorithm": (edited(lambda w: w["sig"].update(alg="rsa")), TrustStatus.BAD_SIGNATURE, "algorithm"),
    "not base64url": (edited(lambda w: w["sig"].update(sig="!" * 86)), TrustStatus.BAD_SIGNATURE, "base64url"),
    "short signature": (edited(lambda w: w["sig"].update(sig="AAAA")), TrustStatus.BAD_SIGNATURE, "64 bytes"),
    "moved from another receipt": (edited(lambda w: w.update(signed_wire(), sig=w["sig"])),
                                   TrustStatus.BAD_SIGNATURE, "not"),
    "stale hash": (edited(lambda w: w.update(cod="sha256:" + "1" * 64)), TrustStatus.STALE_HASH, "Hash mismatch"),
    "broken rule": (lambda: Receipt.from_json(seal(dict(signed_wire(), version="one")).to_json()), TrustStatus.INVALID,
                    "ValidationError"),
}


@pytest.mark.parametrize("make, status, needle", CASES.values(), ids=CASES.keys())
def test_every_trust_status(make: Callable[[], Receipt], status: TrustStatus, needle: str) -> None:
    receipt = make()
    result = tessary.check(receipt, RING)
    assert result.status is status and needle in result.reason
    assert result.ok is (status is TrustStatus.TRUSTED) is tessary.verify(receipt, trust=RING)


@pytest.mark.parametrize("path, value", [
    (("dom",), "sha256:" + "2" * 64), (("links",), ["6f1c1d2e-0000-4000-8000-000000000000"]),
    (("payload", "trace_id"), "forged"),
])
def test_changing_a_hashed_field_after_signing_fails_even_when_resealed(path: tuple[str, ...], value: Any) -> None:
    wire = signed_wire()
    (wire[path[0]] if len(path) > 1 else wire)[path[-1]] = value
    assert tessary.check(Receipt.from_json(json.dumps(wire)), RING).status is TrustStatus.STALE_HASH
    resealed = Receipt.from_json(seal(wire).to_json())  # the hash matches the edit; the signature is the old one
    assert resealed.sig is not None and resealed.sig.sig == wire["sig"]["sig"]
    assert tessary.check(resealed, RING).status is TrustStatus.BAD_SIGNATURE


def test_verify_without_trust_is_unchanged_and_wrong_types_are_refused() -> None:
    receipt = tessary.record("w", {})
    assert tessary.verify(receipt) and not tessary.verify(receipt, trust=RING)
    for wrong in (lambda: tessary.check(receipt.to_dict(), RING), lambda: tessary.check(receipt, [KEY]),  # type: ignore[arg-type]
                  lambda: tessary.sign(receipt, KEY.public_key)):  # type: ignore[arg-type]
        with pytest.raises(TypeError):
            wrong()


# -- in-toto and DSSE ----------------------------------------------------------------------------


def pae(payload_type: bytes, body: bytes) -> bytes:
    return b" ".join([b"DSSEv1", str(len(payload_type)).encode(), payload_type, str(len(body)).encode(), body])


def test_statement_names_the_data_and_carries_the_receipt() -> None:
    receipt = tessary.record("train", {"epochs": 3}, trace="t")
    statement = tessary.to_in_toto(receipt)
    assert (statement["_type"], statement["predicateType"]) == \
        ("https://in-toto.io/Statement/v1", "https://tessary.dev/attestation/receipt/v1")
    assert statement["subject"] == [{"name": "data_shape_hash",
                                     "digest": {"sha256": receipt.payload["data_shape_hash"][len("sha256:"):]}}]
    predicate = statement["predicate"]
    assert (predicate["rid"], predicate["kind"], predicate["hash"], predicate["timestamp"], predicate["method_ref"]) \
        == (receipt.rid, "execution", receipt.hash, receipt.timestamp, receipt.payload["method_ref"])
    assert Receipt.from_json(json.dumps(predicate["receipt"])) == receipt


def test_envelope_matches_pae_computed_here_and_verifies() -> None:
    receipt = tessary.record("train", {"epochs": 3})
    envelope = tessary.export_dsse(receipt, KEY)
    body = base64.b64decode(envelope["payload"])
    assert json.loads(body) == tessary.to_in_toto(receipt) and envelope["signatures"][0]["keyid"] == KEY.kid
    signature = base64.b64decode(envelope["signatures"][0]["sig"])
    assert KEY.public_key.verify(pae(envelope["payloadType"].encode(), body), signature)
    assert tessary.verify_dsse(envelope, RING) == json.loads(body)
    assert tessary.verify_dsse(json.dumps(envelope), RING) == json.loads(body)


def honest_envelope(statement: Any, key: SigningKey = KEY) -> Dict[str, Any]:
    """An envelope whose signature by ``key`` verifies, over whatever statement it is given."""
    body = json.dumps(statement).encode()
    signature = key.sign(pae(b"application/vnd.in-toto+json", body))
    return {"payloadType": "application/vnd.in-toto+json", "payload": base64.b64encode(body).decode(),
            "signatures": [{"keyid": key.kid, "sig": base64.b64encode(signature).decode()}]}


@pytest.mark.parametrize("change, needle", [
    (lambda e: dict(e, payload=base64.b64encode(base64.b64decode(e["payload"]) + b" ").decode()), "no signature"),
    (lambda e: dict(e, payloadType="text/plain"), "payloadType"),
    (lambda e: dict(e, payload="***"), "base64"), (lambda e: dict(e, signatures=[]), "no signatures"),
    (lambda e: dict(e, signatures=[dict(e["signatures"][0], keyid=OTHER.kid)]), "not trusted"),
    (lambda e: dict(e, signatures=[dict(e["signatures"][0], sig="AAAA")]), "no signature"),
    (lambda e: honest_envelope({**(s := json.loads(base64.b64decode(e["payload"]))),  # honestly signed, but
                                "predicate": dict(s["predicate"], hash="sha256:" + "3" * 64)}),  # for another hash
     "different receipt"), (lambda e: ["not", "an", "envelope"], "JSON object"),
])
def test_bad_envelopes_are_refused(change: Callable[[Dict[str, Any]], Any], needle: str) -> None:
    envelope = tessary.export_dsse(tessary.record("w", {}), KEY)
    with pytest.raises(tessary.SignatureError, match=needle):
        tessary.verify_dsse(change(envelope), RING)


# Each statement is signed by a trusted key; only one that vouches for a receipt that verifies is trusted.
STATEMENTS: Dict[str, tuple[Callable[[Dict[str, Any]], Any], TrustStatus, str]] = {
    "as exported": (lambda s: None, TrustStatus.TRUSTED, KEY.kid),
    "another predicate type": (lambda s: s.update(predicateType="https://example.com/v1", predicate={}),
                               TrustStatus.INVALID, "predicateType"),
    "no receipt": (lambda s: s["predicate"].pop("receipt"), TrustStatus.INVALID, "carries no receipt"),
    "receipt not an object": (lambda s: s["predicate"].update(receipt="r"), TrustStatus.INVALID, "carries no receipt"),
    "receipt unreadable": (lambda s: s["predicate"].update(receipt={"rid": 1}), TrustStatus.INVALID, "not a receipt"),
    "stale receipt": (lambda s: s["predicate"]["receipt"].update(cod="sha256:" + "1" * 64), TrustStatus.STALE_HASH,
                      "does not verify"),
    "receipt breaking a rule": (lambda s: s["predicate"].update(receipt=json.loads(seal(dict(
        s["predicate"]["receipt"], version="one")).to_json())), TrustStatus.INVALID, "does not verify"),
    "other subject digest": (lambda s: s["subject"][0]["digest"].update(sha256="0" * 64), TrustStatus.INVALID,
                             "subject"),
    "predicate names other links": (lambda s: s["predicate"].update(links=["x"]), TrustStatus.INVALID, "links"),
    "not a statement": (lambda s: s.update(_type="https://example.com/S"), TrustStatus.INVALID, "in-toto Statement"),
}


@pytest.mark.parametrize("change, status, needle", STATEMENTS.values(), ids=STATEMENTS.keys())
def test_an_envelope_is_trusted_only_for_a_receipt_that_verifies(
        change: Callable[[Dict[str, Any]], Any], status: TrustStatus, needle: str) -> None:
    statement = tessary.to_in_toto(tessary.record("train", {"epochs": 3}))
    change(statement)
    envelope = honest_envelope(statement)
    result = tessary.check_dsse(envelope, RING)
    assert (result.status, result.ok) == (status, status is TrustStatus.TRUSTED) and needle in result.reason
    if result.ok:
        assert tessary.verify_dsse(envelope, RING) == statement
    else:
        with pytest.raises(tessary.SignatureError, match=needle):
            tessary.verify_dsse(envelope, RING)
        assert tessary.check_dsse(honest_envelope(statement, OTHER), RING).status is TrustStatus.UNKNOWN_KEY


def test_envelope_without_keyid_is_checked_against_every_trusted_key() -> None:
    envelope = tessary.export_dsse(tessary.record("w", {}), KEY)
    del envelope["signatures"][0]["keyid"]
    assert tessary.verify_dsse(envelope, Keyring([OTHER, KEY]))["_type"] == "https://in-toto.io/Statement/v1"
    with pytest.raises(tessary.SignatureError):
        tessary.verify_dsse(envelope, Keyring([OTHER]))


@pytest.mark.parametrize("signature", [
    tessary.Signature("ed25519", KEY.kid, "A" * 86),
    tessary.Signature("x-other", 'a "quoted" kid\\', "é"),  # written by the JSON encoder, not spliced in
    None,
])
def test_with_signature_places_any_signature_and_keeps_the_hash(signature: Any) -> None:
    receipt = tessary.sign(tessary.record("w", {"n": 1}), KEY)
    placed = receipt.with_signature(signature)
    assert placed.sig == signature and placed.hash == receipt.hash and placed.verify()
    assert Receipt.from_json(placed.to_json()).to_json() == placed.to_json()
    assert placed.to_dict() == {**receipt.to_dict(), "sig": None if signature is None else signature._asdict()}
