"""What only the database store does: schema versions, all-or-nothing bulk loads, dropped connections."""
import multiprocessing
import socket
from typing import Any, List, Tuple

import pytest

import tessary
from concurrency import run_threads
from test_public_stores import execution

psycopg = pytest.importorskip("psycopg")
from tessary import pgstore  # noqa: E402
from tessary._pg_schema import COLUMNS, MIGRATIONS, SCHEMA_VERSION  # noqa: E402
from tessary.pgstore import _rows  # noqa: E402
from tessary.sketches import MinHash  # noqa: E402
from tessary.pgstore import PostgresStore  # noqa: E402


def test_the_schema_is_made_once_and_concurrent_first_uses_do_not_race(pg_dsn: str) -> None:
    run_threads(*[lambda: PostgresStore(pg_dsn).close()] * 6)
    with psycopg.connect(pg_dsn) as conn:
        assert conn.execute("SELECT version FROM tessary_schema_version").fetchall() == [(SCHEMA_VERSION,)]
        conn.execute("UPDATE tessary_schema_version SET version = version + 1")
    with pytest.raises(tessary.StoreError, match="schema is version"):
        PostgresStore(pg_dsn)


def test_a_failure_in_the_middle_of_a_bulk_load_leaves_nothing(pg_dsn: str) -> None:
    with PostgresStore(pg_dsn) as store:
        store.store(execution(0, "kept", "t"))
        with psycopg.connect(pg_dsn) as conn:  # the database refuses one row, late in the load
            conn.execute("""CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$
                BEGIN IF NEW.workload = 'poison' THEN RAISE EXCEPTION 'refused %', NEW.rid; END IF;
                RETURN NEW; END $$""")
            conn.execute("CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON receipts FOR EACH ROW EXECUTE FUNCTION refuse()")
        batch = [execution(n, "etl", "t") for n in range(1, 3000)]
        batch.insert(2000, execution(5000, "poison", "t"))
        with pytest.raises(tessary.StoreError, match=r"^Database error: .*refused"):
            store.store_many(batch)
        assert [r.workload for r in store.query()] == ["kept"]
        assert store.store_many(batch[:2000]) == 2000 and store.count() == 2001


@pytest.mark.parametrize("raced", [False, True])
def test_a_bulk_load_keeps_the_last_copy_of_each_identifier(pg_dsn: str, monkeypatch: Any, raced: bool) -> None:
    monkeypatch.setattr(pgstore, "_CHUNK", 2)  # copies of one identifier read in different chunks
    if raced:  # as if another writer stored some of the rows between the check and the copy
        monkeypatch.setattr(pgstore, "_CHECK_NEW", "SELECT 1 WHERE %s::text[] IS NULL")
    with PostgresStore(pg_dsn) as store:
        store.store(execution(1, "old", "t"))
        assert store.store_many([execution(2, "first", "t"), execution(3, "x", "t"), execution(2, "second", "t")]) == 3
        assert store.store_many([execution(1, "new", "t"), execution(4, "y", "t"), execution(3, "x2", "t")]) == 3
        assert {r.rid[-1]: r.workload for r in store.query()} == {"1": "new", "2": "second", "3": "x2", "4": "y"}
        assert [r.workload for r in store.query(workload="old")] == []


def test_iteration_streams_through_a_cursor_in_batches(pg_dsn: str) -> None:
    with PostgresStore(pg_dsn) as store:
        store.store_many(execution(n, "etl", "t") for n in range(2500))
        scan = store.iter(batch_size=100)
        next(scan)  # the first batch is in hand, the rest still on the server
        with psycopg.connect(pg_dsn) as conn:
            active = conn.execute(
                "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'FETCH%%' OR query LIKE 'DECLARE%%'").fetchone()
        assert active is not None and active[0] >= 1 and 1 + sum(1 for _ in scan) == 2500


def _writer(job: Tuple[str, int]) -> List[str]:
    """One of several processes: 10,000 receipts, mostly in bulk, some one at a time."""
    dsn, k = job
    receipts = [tessary.record(f"writer-{k}", {"n": n}) for n in range(10_000)]
    with PostgresStore(dsn) as store:
        for start in range(0, 9_900, 450):
            store.store_many(receipts[start:start + 450])
        for receipt in receipts[9_900:]:
            store.store(receipt)
    return [r.rid for r in receipts]


def test_four_writing_processes_lose_nothing_while_another_lists(pg_dsn: str) -> None:
    with PostgresStore(pg_dsn) as store, multiprocessing.get_context("spawn").Pool(4) as pool:
        pending = pool.map_async(_writer, [(pg_dsn, k) for k in range(4)])
        listings = 0
        while not pending.ready() or listings == 0:
            rids = [r.rid for r in store.iter(batch_size=2000)]
            assert len(rids) == len(set(rids))  # one snapshot: never a receipt twice
            listings += 1
        written = pending.get(timeout=600)
        final = list(store.iter())
    assert listings >= 2
    assert sorted(r.rid for r in final) == sorted(rid for rids in written for rid in rids)
    assert len(final) == 40_000 and all(tessary.verify(r) for r in final)


def test_a_server_restart_during_stores_loses_nothing_acknowledged(pg_server: Any) -> None:
    dsn = pg_server.new_database()
    acknowledged: List[str] = []
    failures = 0
    with PostgresStore(dsn, max_size=2, timeout=2) as store:
        # At 100 the pool's connections die with the server, which comes back at once; from 200 to 203 it is away.
        events = {100: lambda: (pg_server.stop("immediate"), pg_server.start()), 200: lambda: pg_server.stop("fast"),
                  203: pg_server.start}
        for n in range(300):
            events.get(n, lambda: None)()
            receipt = execution(n, "etl", "t")
            try:
                store.store(receipt)
            except tessary.StoreError as e:
                assert str(e).startswith("Database error: ")
                failures += 1
                continue
            acknowledged.append(receipt.rid)
        stored = {r.rid for r in store.iter()}
    assert set(acknowledged) <= stored
    assert len(acknowledged) >= 290  # a dropped connection is retried; only the stopped server fails
    assert failures >= 1


def _old_schema(conn: Any, version: int) -> None:
    """The schema of release ``version``, made as that release made it."""
    conn.execute("CREATE TABLE tessary_schema_version (version int NOT NULL)")
    conn.execute("INSERT INTO tessary_schema_version VALUES (%s)", (version,))
    for step in (s for migration in MIGRATIONS[:version] for s in migration):
        step(conn) if callable(step) else conn.execute(step)


@pytest.mark.parametrize("version", [1, 2, 3])
def test_an_old_database_opened_by_many_at_once_is_migrated_once_keeping_every_receipt_and_lookup(
        pg_dsn: str, tmp_path: Any, version: int) -> None:
    data = tmp_path / "data.bin"
    data.write_bytes(bytes(range(256)) * 4096)
    with tessary.track("a", inputs=[data]) as t:
        t.output(data)
    assert t.record is not None
    step, spend, broken = t.record.execution, t.record.spend, execution(1, "w", "t")
    tagged = execution(2, "w", "t", policy="pol", epoch="e1")
    width = 13 if version == 3 else 10  # the columns that release filled
    with psycopg.connect(pg_dsn) as conn:  # the old schema, filled as its release filled it
        _old_schema(conn, version)
        for row in _rows([step, spend, broken, tagged]):
            if version == 1:  # its filter columns were text
                row = (*row[:4], *(v and v.decode() for v in row[4:8]), *row[8:])
            conn.execute(f"INSERT INTO receipts ({', '.join(COLUMNS[:width])}) VALUES (%s{', %s' * (width - 1)})",
                         row[:width])
        conn.execute("UPDATE receipts SET body = '{' WHERE rid = %s", (broken.rid,))
    opened: List[PostgresStore] = []
    run_threads(*[lambda: opened.append(PostgresStore(pg_dsn))] * 4)
    store = opened[0]
    assert store.count() == 4 and store.get(spend.rid) == spend
    assert store.query(trace="t", policy="pol", change_epoch="e1") == [tagged]
    assert store.find_by_output_digest(step.payload["output_digest"]) == [step]
    root = step.payload["method_ref"]["method_shape_root"]
    assert store.find_by_method(root, step.payload["data_shape_hash"]) == [step]
    sketch = MinHash.from_bytes(bytes(step.payload["minhash_signature"]))
    store.store(step)  # stored again: its band rows are replaced, not doubled
    assert store.find_by_sketch(sketch) == [step]
    nul = execution(9, "w\x00", "t")
    store.store(nul)
    assert store.query(workload="w\x00") == [nul]
    for each in opened:
        each.close()
    with psycopg.connect(pg_dsn) as conn:
        assert conn.execute("SELECT count(*) FROM sketch_bands").fetchone() == (32,)
        assert conn.execute("SELECT version FROM tessary_schema_version").fetchall() == [(SCHEMA_VERSION,)]


SECRET = "S3cretPw"


@pytest.mark.parametrize("address", [
    "postgresql://app:S3cretPw@[::1/db",  # libpq cannot parse it and quotes it whole
    "postgresql://app:S3c%zzretPw@db/r",  # libpq quotes the password it cannot decode
    "postgresql://app:S3cretPw?x@127.0.0.1:1/r",  # "?" inside the password
    "postgresql://app@127.0.0.1:1/r?password=S3cretPw", "host=127.0.0.1 port=1 password='S3cretPw",
])
def test_no_driver_message_shows_a_password(address: str) -> None:
    with pytest.raises(tessary.StoreError, match="^Database error: ") as raised:
        PostgresStore(address)
    assert SECRET not in str(raised.value) and "S3c%zzretPw" not in str(raised.value)
    assert "\n" not in str(raised.value)


@pytest.mark.parametrize("options", ["", "&connect_timeout=abc", "&connect_timeout=0"])
def test_the_connect_timeout_is_ours_whatever_the_address_says(pg_dsn: str, options: str) -> None:
    with PostgresStore(pg_dsn + options, connect_timeout=2) as store:  # a value libpq refuses does not count
        assert store.count() == 0
    with socket.socket() as unused:  # a local port nothing listens on
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
    with pytest.raises(tessary.StoreError, match="^Database error: .*(refused|failed)"):
        PostgresStore(f"postgresql://u@127.0.0.1:{port}/r?sslmode=disable{options}")


def test_a_server_that_never_answers_fails_within_our_timeout_not_the_address_s() -> None:
    import time

    with socket.socket() as listener:  # the kernel accepts; nobody ever answers
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        port = listener.getsockname()[1]
        began = time.monotonic()
        with pytest.raises(tessary.StoreError, match="^Database error: .*timeout"):
            PostgresStore(f"postgresql://u@127.0.0.1:{port}/r?connect_timeout=600", connect_timeout=2)
    assert time.monotonic() - began < 300  # the address's ten minutes did not apply


@pytest.mark.parametrize("kwargs, error", [
    ({"connect_timeout": 0}, ValueError), ({"connect_timeout": float("inf")}, ValueError),
    ({"connect_timeout": "5"}, TypeError), ({"timeout": -1}, ValueError), ({"timeout": True}, TypeError),
])
def test_bad_timeouts_are_refused_before_connecting(kwargs: Any, error: type) -> None:
    with pytest.raises(error, match="timeout"):
        PostgresStore("postgresql://u@127.0.0.1:1/r", **kwargs)


def _backend(store: PostgresStore) -> int:
    return int(store._run(lambda conn: conn.execute("SELECT pg_backend_pid()").fetchone()[0]))


def _in_forked_child(store: PostgresStore, report: Any) -> None:
    store.store(execution(1, "child", "t"))
    report.send(_backend(store))
    store.close()  # closes the child's own pool, not the parent's sessions


def test_a_forked_child_uses_connections_of_its_own_and_leaves_the_parent_s(pg_dsn: str) -> None:
    with PostgresStore(pg_dsn, min_size=1, max_size=1) as store:
        store.store(execution(0, "parent", "t"))
        parent = _backend(store)
        context = multiprocessing.get_context("fork")
        receive, send = context.Pipe(duplex=False)
        child = context.Process(target=_in_forked_child, args=(store, send))
        child.start()
        child_backend = receive.recv()
        child.join(60)
        assert child.exitcode == 0 and child_backend != parent
        assert _backend(store) == parent  # the same session, never closed under the parent
        assert sorted(r.workload or "" for r in store.query()) == ["child", "parent"]


def test_a_pickled_store_is_the_receiving_process_s_one_store_of_that_address(pg_dsn: str) -> None:
    import pickle

    with PostgresStore(pg_dsn, max_size=2, timeout=3) as store:
        first, second = pickle.loads(pickle.dumps(store)), pickle.loads(pickle.dumps(store))
        assert first is second and first is not store and first.count() == 0
        first.close()
        reopened = pickle.loads(pickle.dumps(store))  # a closed one is opened again
        assert reopened is not first and reopened.count() == 0
        reopened.close()
