"""The broker's catalogues after login: accounts, products, exchanges and contracts."""
import sys

from velmora.velmora import Velmora


def browse(url, userid, password, certificate, certificate_password):
    velmora = Velmora()
    velmora.on_error = lambda text: print("on_error:", text)
    if not velmora.login(url, userid, password, certificate, certificate_password).ok:
        return 1
    try:
        print("accounts:", velmora.get_accounts())
        show("domestic products", velmora.get_domestic_products().values())
        show("foreign products", velmora.get_foreign_products().values())
        show("foreign exchanges", (f"{e.exchange} {e.name} ({e.country}, {e.currency})"
                                   for e in velmora.get_exchanges().values()))
        show("TXF futures contracts", velmora.get_domestic_contracts("TXF", "F").data or [])
        show("CME ES futures contracts", velmora.get_foreign_contracts("CME", "ES", "F").data or [])
        show("TXF product details", velmora.get_domestic_product_info("TXF").data or [])
    finally:
        velmora.logout()
    return 0


def show(title, rows):
    print(f"\n{title}:")
    for row in rows:
        print("  ", row)


if __name__ == "__main__":
    from simulated_broker import SimulatedBroker

    with SimulatedBroker() as broker:
        status = browse(broker.url, broker.userid, broker.password, broker.certificate,
                        broker.certificate_password)
    sys.exit(status)
