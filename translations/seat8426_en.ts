<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>BubbleCell</name>
    <message>
        <source>[附件]</source>
        <translation>[Attachment]</translation>
    </message>
    <message>
        <source>[附件] %1</source>
        <translation>[Attachment] %1</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>打开附件</source>
        <translation>Open attachment</translation>
    </message>
    <message>
        <source>复制链接</source>
        <translation>Copy link</translation>
    </message>
</context>
<context>
    <name>ChatViewController</name>
    <message>
        <source>刷新消息</source>
        <translation>Reload messages</translation>
    </message>
    <message>
        <source>开始新会话</source>
        <translation>Start a new session</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>我：%1（%2）</source>
        <translation>Me: %1 (%2)</translation>
    </message>
    <message>
        <source>系统：%1（%2）</source>
        <translation>System: %1 (%2)</translation>
    </message>
    <message>
        <source>客服：%1（%2）</source>
        <translation>Agent: %1 (%2)</translation>
    </message>
    <message>
        <source>%1：%2（%3）</source>
        <comment>an agent&apos;s message: name, text, time</comment>
        <translation>%1: %2 (%3)</translation>
    </message>
    <message>
        <source>菜单</source>
        <translation>Menu</translation>
    </message>
    <message>
        <source>消息</source>
        <translation>Messages</translation>
    </message>
    <message>
        <source>输入消息</source>
        <translation>Type a message</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>会话已结束，可在“菜单”中开始新会话</source>
        <translation>The session has ended. Start a new one from “Menu”.</translation>
    </message>
    <message>
        <source>回答超过 %1 MiB，未能读取</source>
        <translation>The answer is larger than %1 MiB and was not read.</translation>
    </message>
    <message>
        <source>无法创建会话</source>
        <translation>Could not start a session.</translation>
    </message>
    <message>
        <source>请求失败 %1</source>
        <translation>Request failed (%1)</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>好</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>代号 %1 · 连接中…</source>
        <translation>Seat %1 · Connecting…</translation>
    </message>
    <message>
        <source>代号 %1 · 创建会话…</source>
        <translation>Seat %1 · Starting a session…</translation>
    </message>
    <message>
        <source>代号 %1 · 已连接</source>
        <translation>Seat %1 · Connected</translation>
    </message>
    <message>
        <source>代号 %1 · 非工作时间可留言</source>
        <translation>Seat %1 · Off duty, you can leave a message</translation>
    </message>
    <message>
        <source>代号 %1 · 连接失败</source>
        <translation>Seat %1 · Connection failed</translation>
    </message>
    <message>
        <source>代号 %1 · 实时已连接</source>
        <translation>Seat %1 · Live</translation>
    </message>
    <message>
        <source>代号 %1 · 轮询中</source>
        <translation>Seat %1 · Checking for messages</translation>
    </message>
    <message>
        <source>代号 %1 · 会话已结束</source>
        <translation>Seat %1 · Session ended</translation>
    </message>
    <message numerus="yes">
        <source>%n 条新消息，最新的几条：</source>
        <translation>
            <numerusform>%n new message, the latest:</numerusform>
            <numerusform>%n new messages, the latest:</numerusform>
        </translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1（%2）：%3</source>
        <translation>%1 (%2): %3</translation>
    </message>
    <message numerus="yes">
        <source>已复制全部 %n 条消息</source>
        <translation>
            <numerusform>Copied the whole conversation: %n message</numerusform>
            <numerusform>Copied the whole conversation: %n messages</numerusform>
        </translation>
    </message>
    <message>
        <source>没有找到</source>
        <translation>Not found</translation>
    </message>
    <message>
        <source>第 %1 个，共 %2 个。%3：%4</source>
        <translation>%1 of %2. %3: %4</translation>
    </message>
    <message>
        <source>我</source>
        <translation>Me</translation>
    </message>
    <message>
        <source>系统</source>
        <translation>System</translation>
    </message>
    <message>
        <source>客服</source>
        <translation>Agent</translation>
    </message>
    <message>
        <source>这里只能发送文字，不能发送文件</source>
        <translation>Only text can be sent here, not files.</translation>
    </message>
</context>
<context>
    <name>DesktopNotifications</name>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
</context>
<context>
    <name>EntryViewController</name>
    <message>
        <source>8426客服</source>
        <translation>8426 Support</translation>
    </message>
    <message>
        <source>请通过座席专属链接打开本 App
会自动识别客服，无需选择代号</source>
        <translation>Open this app through a seat’s own link.
It finds the agent for you; there is no code to choose.</translation>
    </message>
    <message>
        <source>专属链接示例
https://%1/c/8426lun/?a=座席代号</source>
        <translation>Example seat link
https://%1/c/8426lun/?a=seat-code</translation>
    </message>
    <message>
        <source>粘贴座席链接或代号</source>
        <translation>Paste a seat link or code</translation>
    </message>
    <message>
        <source>座席链接或代号</source>
        <translation>Seat link or code</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>无法识别：请粘贴带座席代号的专属链接，或已登记的座席代号</source>
        <translation>Not recognised: paste a seat link with a seat code, or a listed seat code.</translation>
    </message>
</context>
<context>
    <name>FindBar</name>
    <message>
        <source>查找消息</source>
        <translation>Find in messages</translation>
    </message>
    <message>
        <source>上一个</source>
        <translation>Previous</translation>
    </message>
    <message>
        <source>下一个</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>NewMessagesMarker</name>
    <message>
        <source>新消息</source>
        <translation>New messages</translation>
    </message>
</context>
<context>
    <name>TextFieldLimit</name>
    <message>
        <source>输入内容过长，最多 %1 个字，超出的部分未能输入</source>
        <translation>The text is too long: at most %1 characters fit, and the rest was not entered.</translation>
    </message>
</context>
<context>
    <name>UnreadNotifier</name>
    <message numerus="yes">
        <source>%n 条新消息：%1</source>
        <translation>
            <numerusform>%n new message: %1</numerusform>
            <numerusform>%n new messages: %1</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>WindowTitle</name>
    <message>
        <source>8426客服</source>
        <translation>8426 Support</translation>
    </message>
    <message>
        <source>%1 — %2</source>
        <comment>window title: the seat, the app&apos;s name</comment>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>(%1) %2</source>
        <comment>window title: the unread count, the title</comment>
        <translation>(%1) %2</translation>
    </message>
</context>
<context>
    <name>toolkit::NavigationBar</name>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
</context>
</TS>
