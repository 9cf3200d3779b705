"""Message tables; attribute names double as error codes."""

from typing import Final

class Error:
    MSG000: Final = '登入成功!'
    MSG001: Final = '使用者密碼未設定!'
    MSG002: Final = '密碼不能為空!'
    MSG003: Final = '密碼錯誤,請重新輸入!'
    MSG004: Final = '查無此使用者,請重新輸入!'
    MSG005: Final = '該帳號不允許操作!'
    MSG006: Final = '登出成功!'
    MSG007: Final = '尚未登入!'
    MSG008: Final = '無法使用API!'
    MSG009: Final = '登入失敗!'
    MSG010: Final = '查無資料!'
    MSG011: Final = '不允許操作!'
    MSG012: Final = '超過每分鐘限制!'
    MSG013: Final = '超過商品數限制!'
    MSG014: Final = '尚未連線'

class OrderError:
    MSG000: Final = '買賣別輸入錯誤!(B/S)'
    MSG001: Final = '委託種類輸入錯誤!(R/F/K)'
    MSG002: Final = "下單種類輸入錯誤!(Y/N/'')"
    MSG003: Final = '沖銷輸入錯誤!(Y/N)'
    MSG004: Final = '格式錯誤'
    MSG005: Final = '必輸欄位!'
    MSG007: Final = '超過委託筆數限制'
    MSG008: Final = '請輸入有效委託書號'
    MSG009: Final = '必須>0!'
    MSG010: Final = '超過單筆下單口數!'
    MSG011: Final = 'CALL PUT 請輸入 期貨:空白 CALL:C PUT:P!'
    MSG012: Final = '履約價請輸入數值'
    MSG013: Final = '下單方式請輸入M:市價、L:限價、3:停損市價、4:停損限價'
    MSG014: Final = '新平倉碼請輸入Y:新倉、N：平倉'
    MSG015: Final = '當沖碼請輸入Y:當沖、N:非當沖'
    MSG016: Final = '尚未連線'
